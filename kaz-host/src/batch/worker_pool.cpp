#include "worker_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "in_order.hpp"
#include "stop_signals.hpp"

namespace kaz_host::detail {
namespace {

// A worker holds the job it does and the next, so that it never waits for this process
// between two.
constexpr std::size_t jobs_per_worker = 2;

// A flood of frames is read a piece at a time, so the other workers get their turn. Of a
// worker that has ended, what its pipe holds, up to a bound.
constexpr std::size_t read_per_turn = std::size_t{1} << 20;
constexpr std::size_t read_at_end = std::size_t{64} << 20;

constexpr int progress_interval_ms = 250;

// How long workers that have done their jobs have to end.
constexpr std::chrono::seconds retire_wait{5};

struct Worker {
    explicit Worker(RunningChild process) : child(std::move(process)) {}
    RunningChild child;
    FrameReader frames;
    WorkerReport report;
    std::deque<Job> jobs;  // in the order sent: the first is done first
    bool taking_jobs = true;
    bool ended() const { return child.reaped(); }
};

class WorkerPool {
public:
    explicit WorkerPool(const JobKind& kind) : kind_(kind) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop_all(); }

    std::vector<Worker>& workers() { return workers_; }
    // The jobs done since the last call.
    std::vector<Job> take_done() { return std::exchange(done_, {}); }
    // Jobs sent to workers that ended before coming to them: (position, index), to send again.
    std::vector<std::pair<std::uint64_t, std::uint64_t>>& returned() { return returned_; }

    // Starts a worker; false when the system refuses another process for now.
    bool start() {
        RunningChild child;
        try {
            child = kind_.start_worker();
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::resource_unavailable_try_again && !workers_.empty())
                return false;
            throw;
        }
        set_nonblocking(child.report);
        workers_.emplace_back(std::move(child));
        return true;
    }

    // Whether the worker takes one more job now.
    static bool has_room(const Worker& worker) {
        return worker.taking_jobs && !worker.ended() && worker.jobs.size() < jobs_per_worker;
    }

    void assign(Worker& worker, std::uint64_t position, std::uint64_t index) {
        Job& job = worker.jobs.emplace_back();
        job.position = position;
        job.index = index;
        // A worker that has died is left alone here on purpose: its end is seen on its exit
        // watch.
        [[maybe_unused]] int ignored =
            write_all(worker.child.command.get(),
                      std::string_view(reinterpret_cast<const char*>(&index), sizeof index));
    }

    // Handles what is ready on the worker's descriptors, given poll's findings.
    void service(Worker& worker, bool messages_ready, bool exited) {
        if (exited) return end(worker);
        if (messages_ready) read_messages(worker, read_per_turn);
        while (!worker.jobs.empty() && worker.jobs.front().report.done())
            finish(worker, std::nullopt);
    }

    void remove_ended() {
        std::erase_if(workers_, [](const Worker& w) { return w.ended(); });
    }

    // Once every job is done: the workers end on their own as their commands end (a keeper
    // reaps its plug-in processes first, so that none outlives the batch); one that has not
    // ended within retire_wait is killed.
    void retire_all() {
        for (Worker& w : workers_) w.child.command.reset();
        const auto until = std::chrono::steady_clock::now() + retire_wait;
        for (Worker& w : workers_) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd exited{w.child.exited().get(), POLLIN, 0};
            while (left.count() > 0 && poll(&exited, 1, static_cast<int>(left.count())) < 0 &&
                   errno == EINTR) {
            }
        }
        workers_.clear();
    }

    // Kills every running worker with its process group and reaps it: all are killed before
    // the first is waited for, so that they end side by side.
    void stop_all() {
        for (Worker& w : workers_) w.child.kill();
        workers_.clear();
    }

private:
    // The job the worker reports on now: the first without its result.
    static Job* reporting(Worker& worker) {
        for (Job& job : worker.jobs)
            if (!job.report.done()) return &job;
        return nullptr;
    }

    void read_messages(Worker& worker, std::size_t limit) {
        drain(worker.child.report, Reading::available, limit,
              [&](std::string_view bytes) { worker.frames.append(bytes); });
        while (std::optional<FrameReader::Frame> frame = worker.frames.next()) {
            JobReport ignored;
            Job* job = reporting(worker);
            bool readable = file_frame(*frame, worker.report, job ? job->report : ignored);
            kind_.check(worker.report);
            if (!readable || !job) return garble(worker);
        }
        if (worker.frames.broken()) garble(worker);
    }

    // A report that cannot be read ends the worker: nothing more it says can be placed.
    void garble(Worker& worker) {
        if (Job* job = reporting(worker)) job->report.unreadable = true;
        worker.taking_jobs = false;
        worker.child.kill();
    }

    // The worker's process has ended: what its pipe still holds is read, and no more. The
    // job it was on ends with it; those it never came to go back to be sent again.
    void end(Worker& worker) {
        int status = worker.child.end();
        read_messages(worker, read_at_end);
        while (!worker.jobs.empty() && worker.jobs.front().report.done())
            finish(worker, std::nullopt);
        if (!worker.jobs.empty()) finish(worker, status);
        for (const Job& job : worker.jobs) returned_.emplace_back(job.position, job.index);
        worker.jobs.clear();
    }

    void finish(Worker& worker, std::optional<int> wait_status) {
        Job& job = done_.emplace_back(std::move(worker.jobs.front()));
        worker.jobs.pop_front();
        job.wait_status = wait_status;
    }

    const JobKind& kind_;
    std::vector<Worker> workers_;
    std::vector<Job> done_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> returned_;
};

}  // namespace

BatchRun run_pool(const BatchIndices& indices, unsigned jobs, const JobKind& kind,
                  BatchListener& listener) {
    jobs = std::max(jobs, 1u);
    const std::uint64_t window = std::uint64_t{results_window_per_job} * jobs;
    StopSignals signals;
    InOrder in_order(indices, listener);
    WorkerPool pool(kind);
    BatchRun run;
    std::uint64_t next = 0;
    auto& returned = pool.returned();
    auto may_start = [&] {
        return !returned.empty() || (next < indices.size() && next < in_order.next() + window);
    };
    // The earliest job sent back, or the next new one.
    auto assign = [&](Worker& worker) {
        if (!returned.empty()) {
            auto earliest = std::min_element(returned.begin(), returned.end());
            auto [position, index] = *earliest;
            returned.erase(earliest);
            pool.assign(worker, position, index);
            return;
        }
        pool.assign(worker, next, indices.at(next));
        ++next;
    };
    try {
        while (!signals.stopped()) {
            // Each worker its job first, then each one the next: a job waits behind another
            // only when every worker has one.
            for (Worker& w : pool.workers())
                if (w.jobs.empty() && WorkerPool::has_room(w) && may_start()) assign(w);
            while (pool.workers().size() < jobs && may_start()) {
                // Fewer workers than asked for, when the system allows no more.
                if (!pool.start()) {
                    jobs = static_cast<unsigned>(pool.workers().size());
                    run.workers_refused = true;
                    break;
                }
                assign(pool.workers().back());
            }
            if (pool.workers().size() >= jobs)
                for (Worker& w : pool.workers())
                    while (WorkerPool::has_room(w) && may_start()) assign(w);
            run.jobs = std::max(run.jobs, static_cast<unsigned>(pool.workers().size()));
            // The workers are on their next jobs while the finished ones are written; then
            // round again, as the window may have moved on.
            if (std::vector<Job> done = pool.take_done(); !done.empty()) {
                for (Job& job : done) {
                    in_order.add(job.position, kind.line(job));
                    ++run.finished;
                }
                listener.progress(run.finished, indices.size());
                continue;
            }
            bool busy = std::any_of(pool.workers().begin(), pool.workers().end(),
                                    [](const Worker& w) { return !w.jobs.empty(); });
            // Done, unless workers that take no more jobs have yet to end.
            if (!busy && !may_start()) break;

            std::vector<pollfd> fds;
            for (const Worker& w : pool.workers()) {
                fds.push_back({w.child.report.get(), POLLIN, 0});
                fds.push_back({w.child.exited().get(), POLLIN, 0});
            }
            fds.push_back({signals.read_fd(), POLLIN, 0});
            int ready = poll(fds.data(), fds.size(), progress_interval_ms);
            if (ready < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(),
                                        "cannot wait for the workers");
            for (std::size_t i = 0; ready > 0 && i < pool.workers().size(); ++i)
                pool.service(pool.workers()[i], fds[2 * i].revents != 0,
                             fds[2 * i + 1].revents != 0);
            pool.remove_ended();
            listener.progress(run.finished, indices.size());
        }
    } catch (...) {
        pool.stop_all();
        // The finished lines still go out; should handing them on fail too, the first
        // failure is the one to tell.
        try {
            for (Job& done : pool.take_done()) in_order.add(done.position, kind.line(done));
            in_order.flush();
        } catch (...) {
        }
        throw;
    }
    run.interrupted = signals.stopped();
    if (run.interrupted)
        pool.stop_all();
    else
        pool.retire_all();
    for (Job& done : pool.take_done()) {
        in_order.add(done.position, kind.line(done));
        ++run.finished;
    }
    in_order.flush();
    return run;
}

}  // namespace kaz_host::detail
