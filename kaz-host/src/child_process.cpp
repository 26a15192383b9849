/*
 * Runs a function in a forked child and collects what it reports and prints. run_child makes the
 * pipes, writes any commands, forks, and in the child lays out the descriptors before calling the
 * body; the parent drops its copies of the child's ends and hands the rest to watch. watch polls
 * the three pipes and a descriptor for the child's exit, and kills the child at the deadline. The
 * child stays unreaped while watch runs, so its pid cannot pass to another process before a kill.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace kaz_host::detail {

void send_to_parent(int fd, std::string_view bytes) noexcept {
    // _exit rather than exit: no exit handlers run and no stdio buffers are flushed in the forked
    // copy.
    if (write_all(fd, bytes) != 0) _exit(child_failed_exit_code);
}

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void arrange_child_descriptors(int report_fd, int command_fd, int out_fd, int err_fd) {
    // Above the target numbers first, so no dup2 overwrites a source still needed.
    constexpr int above_targets = 10;
    // The highest descriptor kept: 4 with a command pipe, 3 without, so the closing below starts
    // at 5 or 4.
    const int last = command_fd >= 0 ? child_report_fd + 1 : child_report_fd;
    int report_high = fcntl(report_fd, F_DUPFD, above_targets);
    // Without a command pipe, 0 stands in so that the check for failed copies passes.
    int command_high = command_fd >= 0 ? fcntl(command_fd, F_DUPFD, above_targets) : 0;
    int out_high = fcntl(out_fd, F_DUPFD, above_targets);
    int err_high = fcntl(err_fd, F_DUPFD, above_targets);
    if (report_high < 0 || command_high < 0 || out_high < 0 || err_high < 0) {
        std::fprintf(stderr, "kaz host: cannot set up the solve process: %s\n",
                     std::strerror(errno));
        _exit(child_failed_exit_code);
    }
    dup2(out_high, STDOUT_FILENO);
    dup2(err_high, STDERR_FILENO);
    dup2(report_high, child_report_fd);
    if (command_fd >= 0) dup2(command_high, child_report_fd + 1);
    // This also closes the high copies and the original pipe ends, which the child inherited with
    // the fork.
    close_range(last + 1, ~0u, 0);
    close(STDIN_FILENO);
    open("/dev/null", O_RDONLY);  // takes descriptor 0, the lowest free one
}

// Milliseconds from now to the deadline, rounded up so poll never wakes early.
namespace {

int milliseconds_until(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    // A deadline already passed gives 0, which watch takes as time to kill. With 0.2 ms left the
    // rounding gives 1, so that 0 never comes early.
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

Fd exit_watch(pid_t child) {
    // The system call: this glibc's header for it lacks C linkage.
    return Fd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
}

void watch(pid_t child, const Fd& exited, Pipe& report, Pipe& out, Pipe& err,
           std::optional<Deadline> deadline, std::string& report_bytes, Captures& output) {
    Fd* pipes[3] = {&report.read, &out.read, &err.read};
    pollfd fds[4] = {{pipes[0]->get(), POLLIN, 0},
                     {pipes[1]->get(), POLLIN, 0},
                     {pipes[2]->get(), POLLIN, 0},
                     {exited.get(), POLLIN, 0}};
    // Set once the child has exited. From then on poll does not wait, and the first round that
    // finds nothing ready ends the loop.
    bool ended = false;
    char buffer[65536];
    while (true) {
        int wait_ms = -1;
        if (ended)
            wait_ms = 0;
        else if (deadline && !output.killed_at_deadline)
            wait_ms = milliseconds_until(*deadline);
        // At the deadline poll is skipped and the round counts as timed out; otherwise a child
        // that never stops writing would keep poll returning ready pipes and put off its own kill.
        int ready = wait_ms == 0 && !ended ? 0 : poll(fds, 4, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot wait for the solve");
        }
        if (ready == 0) {
            if (ended) return;
            kill(child, SIGKILL);
            // The flag also takes the deadline out of the next rounds, which wait without limit
            // for the exit to show.
            output.killed_at_deadline = true;
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // End of file or a read error ends this pipe only. poll ignores an entry whose
            // descriptor is negative, so the others go on.
            if (n <= 0) {
                pipes[i]->reset();
                fds[i].fd = -1;
                continue;
            }
            std::string_view bytes(buffer, static_cast<std::size_t>(n));
            if (i == 0) report_bytes.append(bytes);
            if (i == 1) output.out.append(bytes);
            if (i == 2) output.err.append(bytes);
        }
        if (fds[3].revents != 0) {
            ended = true;
            // The exit descriptor stays readable for good; left in the set, it would keep poll
            // from ever returning 0 and the loop from ending.
            fds[3].fd = -1;
        }
    }
}

Deadline deadline_after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

EndedChild run_child(const char* what, std::optional<std::string_view> commands,
                     std::optional<Deadline> deadline, bool own_group, Captures captures,
                     const std::function<void()>& body) {
    Pipe report = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    Pipe command;
    if (commands) {
        command = make_pipe();
        // Nothing reads the pipe before the fork, so the commands must fit in its buffer or this
        // write blocks.
        if (int error = write_all(command.write.get(), *commands); error != 0)
            throw std::system_error(error, std::generic_category(),
                                    std::string("cannot start ") + what);
    }
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    // Taken before the fork, so the child has the pid to compare its parent with.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(),
                                std::string("cannot start ") + what);
    if (child == 0) {
        // A host that dies must not leave a runaway child behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent pid shows it.
        if (getppid() != parent) _exit(child_failed_exit_code);
        if (own_group) setpgid(0, 0);
        arrange_child_descriptors(report.write.get(), commands ? command.read.get() : -1,
                                  out.write.get(), err.write.get());
        body();
        // Reached only if body returns, which counts as a failure of the host's part.
        _exit(child_failed_exit_code);
    }
    // Here too, so that a kill right away reaches the group.
    if (own_group) setpgid(child, child);
    report.write.reset();
    // Drops both ends: with no writer left, a child that reads past its last command finds end of
    // file instead of waiting.
    command = Pipe();
    out.write.reset();
    err.write.reset();

    Fd exited = exit_watch(child);
    if (exited.get() < 0) {
        // Saved first, as kill and waitpid may change errno.
        int open_errno = errno;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw std::system_error(open_errno, std::generic_category(),
                                std::string("cannot watch ") + what);
    }
    EndedChild ended{0, {}, std::move(captures)};
    try {
        watch(child, exited, report, out, err, deadline, ended.report_bytes, ended.captures);
    } catch (...) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        throw;
    }
    // Before the reaping, while the ended child still holds its group's number.
    if (own_group) kill(-child, SIGKILL);
    // Retried when a signal interrupts it: giving up would leave wait_status at 0, which reads as
    // a normal exit with code 0.
    while (waitpid(child, &ended.wait_status, 0) < 0 && errno == EINTR) {
    }
    return ended;
}

}  // namespace kaz_host::detail
