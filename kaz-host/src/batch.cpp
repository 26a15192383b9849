#include "kaz_host/batch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "child_process.hpp"
#include "child_report.hpp"
#include "plugin_child.hpp"
#include "solve_worker.hpp"

namespace kaz_host {
namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// The signal handler's only state: which stop signal came, and where to wake the loop.
volatile std::sig_atomic_t stop_signal = 0;
int wake_fd = -1;

extern "C" void on_stop_signal(int signal) {
    int saved_errno = errno;
    stop_signal = signal;
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(wake_fd, &byte, 1);
    errno = saved_errno;
}

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// While this lives, SIGINT and SIGTERM stop the batch instead of the process, and a write to a
// worker that has just died fails instead of killing us with SIGPIPE.
class StopSignals {
public:
    StopSignals() : wake_(make_pipe(O_NONBLOCK)) {
        wake_fd = wake_.write.get();
        stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGINT, &action, &old_int_) != 0 ||
            sigaction(SIGTERM, &action, &old_term_) != 0 ||
            sigaction(SIGPIPE, &ignore, &old_pipe_) != 0) {
            int saved = errno;
            restore();
            errno = saved;
            fail("cannot take over SIGINT, SIGTERM and SIGPIPE");
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() {
        restore();
        wake_fd = -1;
    }
    int read_fd() const { return wake_.read.get(); }
    bool stopped() const { return stop_signal != 0; }

private:
    // Back to the handlers as they were; an old handler that cannot be put back is said.
    void restore() {
        if (sigaction(SIGINT, &old_int_, nullptr) != 0 ||
            sigaction(SIGTERM, &old_term_, nullptr) != 0 ||
            sigaction(SIGPIPE, &old_pipe_, nullptr) != 0) {
            static constexpr char message[] =
                "kaz: cannot restore the handlers of SIGINT, SIGTERM and SIGPIPE\n";
            [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        }
    }

    Pipe wake_;
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
    struct sigaction old_pipe_ {};
};

// A worker holds the job it solves and the next, so that it never waits for this process
// between two.
constexpr std::size_t jobs_per_worker = 2;

// One job of a worker: sent, running, or done and waiting to be written.
struct Job {
    std::uint64_t position = 0;
    std::uint64_t index = 0;
    std::uint64_t serial = 0;  // among the worker's jobs, from 0
    JobReport report;
    Captures captures;
    Clock::time_point started;  // when the worker came to it
    std::optional<Clock::time_point> prepared_at;
    std::optional<Deadline> deadline;
    Clock::time_point finished;
    // Once it is done: how its worker ended during it, if it did, and the worker's plug-in.
    std::optional<int> wait_status;
    std::optional<std::string> plugin_sha256;
    std::vector<std::string> protections;
};

// A worker's standard output or standard error: the bytes of one job after another, each job's
// ended by the batch's marker. A stream without markers is one job's until it ends.
class SplitStream {
public:
    explicit SplitStream(std::string marker) : marker_(std::move(marker)) {}

    // Hands each piece of `bytes` to `sink(serial, piece)`, `serial` being the job it belongs to.
    template <typename Sink>
    void feed(std::string_view bytes, Sink&& sink) {
        held_.append(bytes);
        std::string_view data = held_;
        std::size_t from = 0;
        for (std::size_t at; !marker_.empty() && (at = data.find(marker_, from)) != data.npos;) {
            if (at > from) sink(serial_, data.substr(from, at - from));
            ++serial_;
            from = at + marker_.size();
        }
        // What may be the start of a marker waits for the next bytes.
        std::size_t kept = std::min(marker_.empty() ? 0 : marker_.size() - 1, data.size() - from);
        while (kept > 0 && !data.ends_with(std::string_view(marker_).substr(0, kept))) --kept;
        std::size_t upto = data.size() - kept;
        if (upto > from) sink(serial_, data.substr(from, upto - from));
        held_.erase(0, upto);
    }
    // The stream has ended: what waited is the current job's, and no job waits for it.
    template <typename Sink>
    void end(Sink&& sink) {
        if (!held_.empty()) sink(serial_, std::string_view(held_));
        held_.clear();
        ended_ = true;
    }
    // Whether the job of `serial` has all its bytes.
    bool past(std::uint64_t serial) const { return ended_ || serial_ > serial; }

private:
    std::string marker_;
    std::string held_;
    std::uint64_t serial_ = 0;
    bool ended_ = false;
};

struct Worker {
    Worker(RunningChild process, const std::string& marker)
        : child(std::move(process)), out_split(marker), err_split(marker) {}
    // Its report pipe carries its messages; it has no output pipes when it writes to our
    // standard output and error.
    RunningChild child;
    SplitStream out_split;
    SplitStream err_split;
    FrameReader frames;
    WorkerReport report;
    std::deque<Job> jobs;  // in the order sent: the first is solved first
    std::uint64_t sent = 0;
    bool taking_jobs = true;
    bool ended() const { return child.reaped(); }
};

// What the jobs of one batch are: what their workers run, and what this process makes of
// what a worker reported.
class JobKind {
public:
    virtual ~JobKind() = default;
    // Runs in the worker once its descriptors are in place; `marker` ends each job's output.
    [[noreturn]] virtual void worker_main(const std::string& marker) const = 0;
    virtual bool captures_output() const = 0;
    virtual std::optional<double> timeout_seconds() const = 0;
    // The line of a job that is done, or whose worker ended during it.
    virtual std::string line(const Job& job) const = 0;
};

void set_nonblocking(const Fd& fd) {
    if (fd.get() >= 0) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Reads what `fd` has, up to `limit` bytes, into `sink`; closes it at its end.
template <typename Sink>
void drain(Fd& fd, std::size_t limit, Sink&& sink) {
    char buffer[65536];
    std::size_t taken = 0;
    while (fd.get() >= 0 && taken < limit) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            fd.reset();
            return;
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
        taken += static_cast<std::size_t>(n);
    }
}

// A flood of output is read a piece at a time, so the other workers get their turn. Of a
// worker that has ended, what its pipes hold (and whatever it left behind still writes, up to
// a bound).
constexpr std::size_t read_per_turn = std::size_t{1} << 20;
constexpr std::size_t read_at_end = std::size_t{64} << 20;

// Results in index order: each is handed on once it and all before it are in. Holds only
// those that wait for an earlier one.
class InOrder {
public:
    InOrder(const BatchIndices& indices, BatchListener& listener)
        : indices_(indices), listener_(listener) {}

    void add(std::uint64_t position, std::string line) {
        waiting_.emplace(position, std::move(line));
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            emit_first();
            ++next_;
        }
    }
    // The first position not yet handed on.
    std::uint64_t next() const { return next_; }
    // The finished ones past a gap, after an interruption.
    void flush() {
        while (!waiting_.empty()) emit_first();
    }

private:
    void emit_first() {
        auto first = waiting_.begin();
        std::string line = std::move(first->second);
        std::uint64_t position = first->first;
        waiting_.erase(first);
        listener_.result(indices_.at(position), line);
    }
    const BatchIndices& indices_;
    BatchListener& listener_;
    std::map<std::uint64_t, std::string> waiting_;
    std::uint64_t next_ = 0;
};

// A random text that ends each job's output, which no plug-in writes by chance.
std::string job_marker() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) fail("cannot draw a marker");
    std::string marker = "\n\x1e" "kaz:";
    for (unsigned char b : bytes) marker += "0123456789abcdef"[b >> 4], marker += "0123456789abcdef"[b & 15];
    return marker + "\x1e\n";
}

class WorkerPool {
public:
    explicit WorkerPool(const JobKind& kind)
        : kind_(kind), marker_(kind.captures_output() ? job_marker() : std::string()) {}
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
        const bool captured = kind_.captures_output();
        RunningChild child;
        try {
            // Each in a group of its own, so that what it starts ends with it.
            child = spawn_child({"a worker process", std::string_view(), captured, true},
                                [this] { kind_.worker_main(marker_); });
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::resource_unavailable_try_again && !workers_.empty())
                return false;
            throw;
        }
        set_nonblocking(child.report);
        set_nonblocking(child.out);
        set_nonblocking(child.err);
        Worker& worker = workers_.emplace_back(std::move(child), marker_);
        if (!captured) {
            // Its output is not ours to read: no job waits for it.
            worker.out_split.end([](std::uint64_t, std::string_view) {});
            worker.err_split.end([](std::uint64_t, std::string_view) {});
        }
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
        job.serial = worker.sent++;
        job.started = Clock::now();
        // A worker that has died is left alone here on purpose: its end is seen on its exit
        // watch.
        [[maybe_unused]] int ignored =
            write_all(worker.child.command.get(),
                      std::string_view(reinterpret_cast<const char*>(&index), sizeof index));
    }

    // Handles what is ready on the worker's descriptors, given poll's findings.
    void service(Worker& worker, bool out_ready, bool err_ready, bool messages_ready,
                 bool exited) {
        if (exited) return end(worker);
        if (out_ready)
            read_stream(worker, worker.child.out, worker.out_split, &Captures::out, read_per_turn);
        if (err_ready)
            read_stream(worker, worker.child.err, worker.err_split, &Captures::err, read_per_turn);
        if (messages_ready) read_messages(worker, read_per_turn);
        settle(worker);
    }

    // Kills the workers whose job ran past its deadline; returns the nearest deadline to come.
    std::optional<Deadline> enforce_deadlines() {
        std::optional<Deadline> nearest;
        Deadline now = Clock::now();
        for (Worker& worker : workers_) {
            for (Job& job : worker.jobs) {
                if (!job.deadline || job.report.done() || job.captures.killed_at_deadline)
                    continue;
                if (*job.deadline <= now) {
                    worker.child.kill();
                    job.captures.killed_at_deadline = true;
                } else if (!nearest || *job.deadline < *nearest) {
                    nearest = job.deadline;
                }
            }
        }
        return nearest;
    }

    void remove_ended() {
        std::erase_if(workers_, [](const Worker& w) { return w.ended(); });
    }

    // Kills every running worker with its process group and reaps it: all are killed before
    // the first is waited for, so that they end side by side.
    void stop_all() {
        for (Worker& w : workers_) w.child.kill();
        workers_.clear();
    }

private:
    static Job* job_of(Worker& worker, std::uint64_t serial) {
        for (Job& job : worker.jobs)
            if (job.serial == serial) return &job;
        return nullptr;
    }

    void read_stream(Worker& worker, Fd& fd, SplitStream& split, StreamCapture Captures::*capture,
                     std::size_t limit) {
        auto sink = [&](std::uint64_t serial, std::string_view bytes) {
            if (Job* job = job_of(worker, serial)) (job->captures.*capture).append(bytes);
        };
        drain(fd, limit, [&](std::string_view bytes) { split.feed(bytes, sink); });
        if (fd.get() < 0) split.end(sink);
    }

    // The job the worker reports on now: the first without its last frame.
    static Job* reporting(Worker& worker) {
        for (Job& job : worker.jobs)
            if (!job.report.done()) return &job;
        return nullptr;
    }

    void read_messages(Worker& worker, std::size_t limit) {
        drain(worker.child.report, limit,
              [&](std::string_view bytes) { worker.frames.append(bytes); });
        while (std::optional<FrameReader::Frame> frame = worker.frames.next()) {
            JobReport ignored;
            Job* job = reporting(worker);
            bool readable = file_frame(*frame, worker.report, job ? job->report : ignored);
            rethrow_load_failure(worker.report);
            if (!readable) return garble(worker);
            if (!job) continue;
            if (frame->kind == FrameKind::prepared) prepared(*job);
            if (job->report.done()) last_frame(worker, *job);
        }
        if (worker.frames.broken()) garble(worker);
    }

    void prepared(Job& job) {
        job.prepared_at = Clock::now();
        if (std::optional<double> seconds = kind_.timeout_seconds())
            job.deadline = *job.prepared_at +
                           std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*seconds));
    }

    // A job's last frame is in: the worker has gone on to the next, or ends.
    void last_frame(Worker& worker, Job& job) {
        job.finished = Clock::now();
        if (job.report.ran && job.report.ran->worker_ends) worker.taking_jobs = false;
        if (Job* next = reporting(worker)) next->started = job.finished;
    }

    // A report that cannot be read ends the worker: nothing it says can be trusted.
    void garble(Worker& worker) {
        if (Job* job = reporting(worker)) job->report.unreadable = true;
        worker.taking_jobs = false;
        worker.child.kill();
    }

    // Hands on the jobs at the front that have their last frame and all their output.
    void settle(Worker& worker) {
        while (!worker.jobs.empty()) {
            const Job& job = worker.jobs.front();
            if (!job.report.done() || !worker.out_split.past(job.serial) ||
                !worker.err_split.past(job.serial))
                return;
            finish(worker, std::nullopt);
        }
    }

    // The worker's process has ended: what is left of its group goes too, and what its pipes
    // still hold is read, and no more. The job it was on has its end; those it never came to
    // go back to be sent again.
    void end(Worker& worker) {
        int status = worker.child.end();
        read_messages(worker, read_at_end);
        read_stream(worker, worker.child.out, worker.out_split, &Captures::out, read_at_end);
        read_stream(worker, worker.child.err, worker.err_split, &Captures::err, read_at_end);
        worker.out_split.end([](std::uint64_t, std::string_view) {});
        worker.err_split.end([](std::uint64_t, std::string_view) {});
        while (!worker.jobs.empty() && worker.jobs.front().report.done())
            finish(worker, std::nullopt);
        // The job it was on ends with it: a job whose report could not be read too (it would
        // garble the next worker's report again). A worker that ended on purpose after its
        // last job came to no other.
        if (!worker.jobs.empty() && (worker.taking_jobs || worker.jobs.front().report.unreadable))
            finish(worker, status);
        for (const Job& job : worker.jobs) returned_.emplace_back(job.position, job.index);
        worker.jobs.clear();
    }

    void finish(Worker& worker, std::optional<int> wait_status) {
        Job& job = done_.emplace_back(std::move(worker.jobs.front()));
        worker.jobs.pop_front();
        if (wait_status) job.finished = Clock::now();
        job.wait_status = wait_status;
        job.plugin_sha256 = worker.report.plugin_sha256;
        job.protections = worker.report.protections;
    }

    const JobKind& kind_;
    const std::string marker_;
    std::vector<Worker> workers_;
    std::vector<Job> done_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> returned_;
};

constexpr int progress_interval_ms = 250;

int milliseconds_until(std::optional<Deadline> deadline) {
    if (!deadline) return progress_interval_ms;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, progress_interval_ms));
}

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
        return !returned.empty() ||
               (next < indices.size() && next < in_order.next() + window);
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
                fds.push_back({w.child.out.get(), POLLIN, 0});
                fds.push_back({w.child.err.get(), POLLIN, 0});
                fds.push_back({w.child.report.get(), POLLIN, 0});
                fds.push_back({w.child.exited().get(), POLLIN, 0});
            }
            fds.push_back({signals.read_fd(), POLLIN, 0});
            int ready = poll(fds.data(), fds.size(), milliseconds_until(pool.enforce_deadlines()));
            if (ready < 0 && errno != EINTR) fail("cannot wait for the workers");
            for (std::size_t i = 0; ready > 0 && i < pool.workers().size(); ++i) {
                const pollfd* f = &fds[4 * i];
                pool.service(pool.workers()[i], f[0].revents != 0, f[1].revents != 0,
                             f[2].revents != 0, f[3].revents != 0);
            }
            pool.enforce_deadlines();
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
    pool.stop_all();
    run.interrupted = signals.stopped();
    for (Job& done : pool.take_done()) {
        in_order.add(done.position, kind.line(done));
        ++run.finished;
    }
    in_order.flush();
    return run;
}

class SolveJobs : public JobKind {
public:
    // With several workers, each makes its solutions' text forms: this one process would
    // otherwise be the slowest part of the batch. With one, this process, idle while it
    // solves, does.
    SolveJobs(const SolveSettings& settings, InstanceSource& source,
              const ResultFormatter& format, unsigned jobs)
        : settings_(settings), source_(source), format_(format), texts_in_workers_(jobs > 1) {}

    [[noreturn]] void worker_main(const std::string& marker) const override {
        // This process does not hold the instances: their workers evaluate.
        solve_worker(settings_, source_, WorkerOptions{marker, texts_in_workers_, true});
    }
    bool captures_output() const override { return true; }
    std::optional<double> timeout_seconds() const override { return settings_.timeout_seconds; }

    std::string line(const Job& job) const override {
        InstanceResult result;
        result.index = job.index;
        if (job.report.identity && !job.report.unreadable) {
            try {
                result.identity = nlohmann::ordered_json::parse(*job.report.identity);
            } catch (const nlohmann::json::exception&) {
            }
        }
        result.wall_seconds =
            std::chrono::duration<double>(job.finished - job.prepared_at.value_or(job.started))
                .count();
        if (job.report.unprepared && !job.report.unreadable) {
            result.problem_status = job.report.unprepared->status;
            result.problem = job.report.unprepared->error;
            return format_(result);
        }
        SolveOutcome outcome = judge(job.report, job.wait_status, job.captures,
                                     settings_.timeout_seconds, settings_.sandbox);
        outcome.plugin_sha256 = job.plugin_sha256;
        outcome.protections = job.protections;
        result.outcome = std::move(outcome);
        return format_(result);
    }

private:
    const SolveSettings& settings_;
    InstanceSource& source_;
    const ResultFormatter& format_;
    bool texts_in_workers_;
};

class LineJobs : public JobKind {
public:
    explicit LineJobs(const BatchJob& job) : job_(job) {}

    [[noreturn]] void worker_main(const std::string&) const override {
        while (std::optional<std::uint64_t> index = next_command()) {
            ReportWriter payload;
            FrameKind kind = FrameKind::line;
            try {
                payload.text(job_(*index));
            } catch (const std::exception& e) {
                payload = ReportWriter();
                payload.text(e.what());
                kind = FrameKind::job_failed;
            } catch (...) {
                payload = ReportWriter();
                payload.text("the job failed with an unknown exception");
                kind = FrameKind::job_failed;
            }
            std::fflush(nullptr);
            send_to_parent(child_report_fd, payload.frame(kind));
        }
        std::fflush(nullptr);
        _exit(0);
    }
    bool captures_output() const override { return false; }
    std::optional<double> timeout_seconds() const override { return std::nullopt; }

    std::string line(const Job& job) const override {
        if (job.report.line) return *job.report.line;
        if (job.report.job_failed) throw BatchError(*job.report.job_failed);
        std::string how = "with an unreadable report";
        if (job.wait_status)
            how = WIFSIGNALED(*job.wait_status)
                      ? "killed by " + signal_description(WTERMSIG(*job.wait_status))
                      : "exited with code " + std::to_string(WEXITSTATUS(*job.wait_status));
        throw BatchError("the worker process of job " + std::to_string(job.index) + " " + how +
                         " without a result");
    }

private:
    const BatchJob& job_;
};

// Descriptors open in this process now.
unsigned open_descriptors() {
    unsigned count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
        return count > 0 ? count - 1 : 0;  // less the one that lists them
    }
    return 3;
}

// Tasks (processes and threads) of this real user now, as RLIMIT_NPROC counts them; none
// when /proc cannot tell.
std::optional<unsigned> tasks_of_this_user() {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    const std::string uid = std::to_string(getuid());
    unsigned tasks = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string key, real, threads;
        bool mine = false;
        while (status >> key) {
            if (key == "Uid:") {
                status >> real;
                mine = real == uid;
            } else if (key == "Threads:") {
                status >> threads;
                break;
            }
            status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        if (mine) tasks += threads.empty() ? 1 : static_cast<unsigned>(std::stoul(threads));
    }
    closedir(proc);
    return tasks;
}

// In this process, each worker holds its exit watch and its four pipe ends; starting one
// takes four more for a moment. Kept for this process's own: the stop pipe, the output and
// its lock, reading inputs.
constexpr rlim_t descriptors_per_worker = 5;
constexpr rlim_t descriptors_kept = 16;

}  // namespace

BatchRun run_solve_batch(const BatchIndices& indices, unsigned jobs, const SolveSettings& settings,
                         InstanceSource& source, const ResultFormatter& format,
                         BatchListener& listener) {
    SolveJobs kind(settings, source, format, jobs);
    keep_freed_memory();
    return run_pool(indices, jobs, kind, listener);
}

BatchRun run_batch(const BatchIndices& indices, unsigned jobs, const BatchJob& job,
                   BatchListener& listener) {
    LineJobs kind(job);
    return run_pool(indices, jobs, kind, listener);
}

JobsAllowed jobs_within_limits(unsigned requested, unsigned processes_per_job) {
    JobsAllowed allowed{std::max(requested, 1u), ""};
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        rlim_t needed = open_descriptors() + descriptors_kept + descriptors_per_worker * requested;
        if (files.rlim_cur < needed && files.rlim_cur < files.rlim_max) {
            rlimit raised = files;
            raised.rlim_cur = std::min(needed, files.rlim_max);
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
        }
        if (files.rlim_cur < needed) {
            rlim_t spare = files.rlim_cur - std::min(files.rlim_cur,
                                                     open_descriptors() + descriptors_kept);
            allowed.jobs = static_cast<unsigned>(std::max<rlim_t>(spare / descriptors_per_worker, 1));
            allowed.why = "the open-file limit (RLIMIT_NOFILE) of " +
                          std::to_string(files.rlim_cur) + " allows " +
                          std::to_string(allowed.jobs);
        }
    }
    rlimit processes{};
    // Processes of root are not held to the limit.
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &processes) == 0 &&
        processes.rlim_cur != RLIM_INFINITY) {
        std::optional<unsigned> running = tasks_of_this_user();
        if (running) {
            rlim_t spare = processes.rlim_cur - std::min<rlim_t>(processes.rlim_cur, *running);
            rlim_t fit = spare / std::max(processes_per_job, 1u);
            if (fit < allowed.jobs) {
                allowed.jobs = static_cast<unsigned>(std::max<rlim_t>(fit, 1));
                allowed.why = "the limit on this user's processes (RLIMIT_NPROC) of " +
                              std::to_string(processes.rlim_cur) + ", with " +
                              std::to_string(*running) + " running, allows " +
                              std::to_string(allowed.jobs);
            }
        }
    }
    return allowed;
}

unsigned available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace kaz_host
