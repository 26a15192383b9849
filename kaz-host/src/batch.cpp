#include "kaz_host/batch.hpp"

#include "child_process.hpp"
#include "kaz_host/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <system_error>

namespace kaz_host {
namespace {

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

// SIGINT and SIGTERM stop the batch instead of the process while this lives.
class StopSignals {
public:
    StopSignals() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fail("cannot create a pipe");
        read_fd_ = fds[0];
        wake_fd = fds[1];
        stop_signal = 0;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &old_int_);
        sigaction(SIGTERM, &action, &old_term_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
        close(read_fd_);
        close(wake_fd);
        wake_fd = -1;
    }
    int read_fd() const { return read_fd_; }
    bool stopped() const { return stop_signal != 0; }

private:
    int read_fd_ = -1;
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The worker's message: 'R' and the result line, or 'E' and why the job could not run.
constexpr char result_tag = 'R';
constexpr char error_tag = 'E';

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::uint64_t position = 0;  // among the batch's indices
    std::string message;
};

[[noreturn]] void worker_main(pid_t parent, const sigset_t& old_mask, const BatchJob& job,
                              std::uint64_t index, int message_fd,
                              const std::vector<int>& inherited) {
    setpgid(0, 0);
    // A batch killed outright takes its workers along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    for (int fd : inherited) close(fd);

    std::string message;
    try {
        message = result_tag + job(index);
    } catch (const std::exception& e) {
        message = error_tag + std::string(e.what());
    } catch (...) {
        message = error_tag + std::string("the job failed with an unknown exception");
    }
    detail::write_all(message_fd, message);
    _exit(0);
}

class WorkerPool {
public:
    WorkerPool(const BatchJob& job, const StopSignals& signals) : job_(job), signals_(signals) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stop_all(); }

    std::vector<Worker>& workers() { return workers_; }

    void start(std::uint64_t position, std::uint64_t index) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) fail("cannot create a pipe");
        std::vector<int> inherited{fds[0], signals_.read_fd(), wake_fd};
        for (const Worker& w : workers_) inherited.push_back(w.fd);

        // A stop signal between fork and the worker's own set-up must not run our handler
        // there; buffered output must not be written twice.
        sigset_t stop_set, old_mask;
        sigemptyset(&stop_set);
        sigaddset(&stop_set, SIGINT);
        sigaddset(&stop_set, SIGTERM);
        sigprocmask(SIG_BLOCK, &stop_set, &old_mask);
        std::fflush(nullptr);
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == 0) worker_main(parent, old_mask, job_, index, fds[1], inherited);
        int fork_errno = errno;
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            errno = fork_errno;
            fail("cannot start a worker process");
        }
        setpgid(pid, pid);  // also here, so a kill right away reaches the group
        workers_.push_back(Worker{pid, fds[0], position, {}});
    }

    // Reads what is ready. Returns the finished worker's message, or nullopt.
    std::optional<std::string> collect(Worker& worker, std::uint64_t index) {
        char buffer[65536];
        ssize_t n = read(worker.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return std::nullopt;
        if (n > 0) {
            worker.message.append(buffer, static_cast<std::size_t>(n));
            return std::nullopt;
        }
        close(worker.fd);
        worker.fd = -1;
        int status = 0;
        while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
        }
        worker.pid = -1;
        std::string message = std::move(worker.message);
        bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !message.empty();
        if (whole && message[0] == result_tag) return message.substr(1);
        if (whole && message[0] == error_tag) throw BatchError(message.substr(1));
        std::string how = WIFSIGNALED(status)
                              ? "killed by " + signal_description(WTERMSIG(status))
                              : "exited with code " + std::to_string(WEXITSTATUS(status));
        throw BatchError("the worker process of job " + std::to_string(index) + " " + how +
                         " without a result");
    }

    void remove_finished() {
        std::erase_if(workers_, [](const Worker& w) { return w.pid < 0; });
    }

    // Kills every running worker with its process group and reaps it.
    void stop_all() {
        for (Worker& w : workers_) {
            if (w.pid < 0) continue;
            kill(-w.pid, SIGKILL);
            kill(w.pid, SIGKILL);
        }
        for (Worker& w : workers_) {
            if (w.fd >= 0) close(w.fd);
            if (w.pid < 0) continue;
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        workers_.clear();
    }

private:
    const BatchJob& job_;
    const StopSignals& signals_;
    std::vector<Worker> workers_;
};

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

constexpr int progress_interval_ms = 250;

}  // namespace

kaz_challenges::knapsack::Seed batch_seed(const kaz_challenges::knapsack::Seed& first,
                                          std::uint64_t index) {
    kaz_challenges::knapsack::Seed seed = first;
    unsigned carry = 0;
    for (std::size_t i = 0; i < seed.size(); ++i) {
        unsigned add = i < 8 ? static_cast<unsigned>((index >> (8 * i)) & 0xff) : 0;
        unsigned sum = seed[i] + add + carry;
        seed[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return seed;
}

BatchRun run_batch(const BatchIndices& indices, unsigned jobs, const BatchJob& job,
                   BatchListener& listener) {
    if (jobs == 0) jobs = 1;
    StopSignals signals;
    WorkerPool pool(job, signals);
    InOrder in_order(indices, listener);
    BatchRun run;
    std::uint64_t next = 0;
    try {
        while (!signals.stopped()) {
            while (pool.workers().size() < jobs && next < indices.size()) {
                pool.start(next, indices.at(next));
                ++next;
            }
            if (pool.workers().empty()) break;

            std::vector<pollfd> fds;
            for (const Worker& w : pool.workers()) fds.push_back({w.fd, POLLIN, 0});
            fds.push_back({signals.read_fd(), POLLIN, 0});
            int ready = poll(fds.data(), fds.size(), progress_interval_ms);
            if (ready < 0 && errno != EINTR) fail("cannot wait for the workers");
            for (std::size_t i = 0; ready > 0 && i < pool.workers().size(); ++i) {
                if (fds[i].revents == 0) continue;
                Worker& w = pool.workers()[i];
                std::optional<std::string> line = pool.collect(w, indices.at(w.position));
                if (!line) continue;
                ++run.finished;
                in_order.add(w.position, std::move(*line));
            }
            pool.remove_finished();
            listener.progress(run.finished, indices.size());
        }
    } catch (...) {
        pool.stop_all();
        in_order.flush();
        throw;
    }
    pool.stop_all();
    run.interrupted = signals.stopped();
    in_order.flush();
    return run;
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
