#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <vector>
#include <system_error>
#include <utility>

namespace kaz_host::detail {

void send_to_parent(int fd, std::string_view bytes) noexcept {
    if (write_all(fd, bytes) != 0) _exit(child_failed_exit_code);
}

Pipe make_pipe(int flags) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void set_nonblocking(const Fd& fd) {
    if (fd.get() >= 0) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

Deadline deadline_after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : report(std::move(other.report)),
      command(std::move(other.command)),
      out(std::move(other.out)),
      err(std::move(other.err)),
      pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      wait_status_(other.wait_status_),
      exited_(std::move(other.exited_)) {}

RunningChild& RunningChild::operator=(RunningChild&& other) noexcept {
    if (this == &other) return *this;
    end();
    report = std::move(other.report);
    command = std::move(other.command);
    out = std::move(other.out);
    err = std::move(other.err);
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    wait_status_ = other.wait_status_;
    exited_ = std::move(other.exited_);
    return *this;
}

void RunningChild::kill() const noexcept {
    if (pid_ < 0) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

int RunningChild::end() noexcept {
    if (pid_ < 0) return wait_status_;
    // The group before the reaping, while the child, ended or not, still holds its number.
    kill();
    while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exited_.reset();
    return wait_status_;
}

namespace {

// In the child: the host's part of it failed.
[[noreturn]] void child_fails(const char* what, const char* why) noexcept {
    std::fprintf(stderr, "kaz host: cannot set up %s: %s\n", what, why);
    _exit(child_failed_exit_code);
}

// Puts `out_fd` on standard output, `err_fd` on standard error (1 and 2 keep them),
// `report_fd` on child_report_fd and then `others` (the command pipe first, when there is one)
// on the descriptors after it; closes every other descriptor (another solve's pipes among them,
// when solves run side by side) and gives the child an empty standard input, so it cannot read
// what is meant for the host.
void arrange_child_descriptors(const char* what, int report_fd, std::span<const int> others,
                               int out_fd, int err_fd) noexcept {
    // Above the target numbers first, so no dup2 overwrites a source still needed.
    constexpr int above_targets = 16;
    constexpr std::size_t most_others = above_targets - child_report_fd - 1;
    if (others.size() > most_others) child_fails(what, "too many descriptors to hand over");
    int high[3 + most_others];
    const int sources[3] = {out_fd, err_fd, report_fd};
    const std::size_t count = 3 + others.size();
    for (std::size_t i = 0; i < count; ++i) {
        high[i] = fcntl(i < 3 ? sources[i] : others[i - 3], F_DUPFD, above_targets);
        if (high[i] < 0) child_fails(what, std::strerror(errno));
    }
    dup2(high[0], STDOUT_FILENO);
    dup2(high[1], STDERR_FILENO);
    for (std::size_t i = 2; i < count; ++i)
        dup2(high[i], child_report_fd + static_cast<int>(i) - 2);
    close_range(static_cast<unsigned>(child_report_fd + others.size() + 1), ~0u, 0);
    ::close(STDIN_FILENO);
    open("/dev/null", O_RDONLY);  // takes descriptor 0, the lowest free one
}

// In the child, before its body: bound to its parent, which is `parent` still, with the
// signals as a new process has them.
void set_up_child(const ChildSettings& settings, pid_t parent, const sigset_t& old_mask) noexcept {
    // A host that dies must not leave a runaway child behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(child_failed_exit_code);
    if (settings.own_group) setpgid(0, 0);
    // The stop signals are its parent's to act on: a terminal's Ctrl-C or a scheduler's
    // SIGTERM reaches every process of the job, and a child it ended would count as one that
    // died during its work.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    for (int signal : {SIGINT, SIGTERM})
        if (sigaction(signal, &ignored, nullptr) != 0)
            child_fails(settings.what, std::strerror(errno));
    if (sigaction(SIGPIPE, &by_default, nullptr) != 0)
        child_fails(settings.what, std::strerror(errno));
    if (sigprocmask(SIG_SETMASK, &old_mask, nullptr) != 0)
        child_fails(settings.what, std::strerror(errno));
}

// In the child: nothing of the body, not even an exception, reaches the parent's code.
[[noreturn]] void run_body(const char* what, const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kaz host: %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "kaz host: %s failed\n", what);
    }
    _exit(child_failed_exit_code);
}

Fd exit_watch(pid_t child) {
    // The system call: this glibc's header for it lacks C linkage.
    return Fd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

// "cannot <doing> <what>: <why>"
[[noreturn]] void fail(int error, const char* doing, const char* what) {
    throw std::system_error(error, std::generic_category(),
                            std::string("cannot ") + doing + " " + what);
}

}  // namespace

RunningChild spawn_child(const ChildSettings& settings, const std::function<void()>& body) {
    Pipe report = make_pipe();
    Pipe command;
    if (settings.commands) {
        command = make_pipe();
        if (int error = write_all(command.write.get(), *settings.commands); error != 0)
            fail(error, "start", settings.what);
    }
    Pipe out;
    Pipe err;
    if (settings.capture_output) {
        out = make_pipe();
        err = make_pipe();
    }
    // A stop signal between the fork and the child's own set-up must not run this process's
    // handler there; buffered output would otherwise be written twice, once by each process.
    sigset_t stop_signals;
    sigset_t old_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &stop_signals, &old_mask) != 0)
        fail(errno, "start", settings.what);
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        set_up_child(settings, parent, old_mask);
        std::vector<int> others;
        if (settings.commands) others.push_back(command.read.get());
        others.insert(others.end(), settings.passed.begin(), settings.passed.end());
        arrange_child_descriptors(settings.what, report.write.get(), others,
                                  settings.capture_output ? out.write.get() : STDOUT_FILENO,
                                  settings.capture_output ? err.write.get() : STDERR_FILENO);
        run_body(settings.what, body);
    }
    const int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (pid < 0) fail(fork_errno, "start", settings.what);

    RunningChild child;
    child.pid_ = pid;
    child.own_group_ = settings.own_group;
    // Here too, so that a kill right away reaches the group.
    if (settings.own_group) setpgid(pid, pid);
    child.exited_ = exit_watch(pid);
    if (child.exited_.get() < 0) {
        const int watch_errno = errno;
        child.end();
        fail(watch_errno, "watch", settings.what);
    }
    child.report = std::move(report.read);
    child.command = std::move(command.write);
    child.out = std::move(out.read);
    child.err = std::move(err.read);
    return child;
}

}  // namespace kaz_host::detail
