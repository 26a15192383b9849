#pragma once
// The host's child processes: starting one with its pipes and descriptor layout, killing and
// reaping it, and what is kept of its output.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kaz_host/fd.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_host::detail {

// The child's end of the report pipe, once its descriptors are in place; its commands, when it
// takes any, come on the next one, then the descriptors passed to it.
constexpr int child_report_fd = 3;

// The host's own part of a child failed: its set-up or its body, or its parent cannot hear it.
constexpr int child_failed_exit_code = 127;

// In a child: writes `bytes` to its parent on `fd` (child_report_fd for the report's frames).
// A child whose parent cannot hear it ends with child_failed_exit_code, as nothing it does
// could be known. Allocates nothing: the allocation-failure handler reports with it.
void send_to_parent(int fd, std::string_view bytes) noexcept;

struct Pipe {
    Fd read;
    Fd write;
};

// A close-on-exec pipe; `flags` (O_NONBLOCK) apply to both ends.
Pipe make_pipe(int flags = 0);

// Makes reads of `fd` (when it holds one) return at once when nothing is there.
void set_nonblocking(const Fd& fd);

// How much drain() reads of a non-blocking descriptor.
enum class Reading {
    once,       // one read of what is there
    available,  // all that is there now
    to_end,     // all, up to the end of the stream
};

// Reads `fd` into `sink(std::string_view)` as `how` says, at most about `limit` bytes; resets
// it at its end, or (but to_end) when what is there is an error.
template <typename Sink>
void drain(Fd& fd, Reading how, std::size_t limit, Sink&& sink) {
    char buffer[65536];
    std::size_t taken = 0;
    while (fd.get() >= 0 && taken < limit) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && how != Reading::to_end) return;
        if (n <= 0) {
            fd.reset();
            return;
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(n)));
        taken += static_cast<std::size_t>(n);
        if (how == Reading::once) return;
    }
}

// The start of a stream and its last few bytes, and how long it was.
class StreamCapture {
public:
    StreamCapture(std::size_t head_limit, std::size_t tail_limit)
        : head_limit_(head_limit), tail_limit_(tail_limit) {}

    void append(std::string_view bytes) {
        bytes_ += bytes.size();
        if (head_.size() < head_limit_) head_.append(bytes.substr(0, head_limit_ - head_.size()));
        if (tail_limit_ == 0) return;
        if (bytes.size() > tail_limit_) bytes.remove_prefix(bytes.size() - tail_limit_);
        tail_.append(bytes);
        if (tail_.size() > tail_limit_) tail_.erase(0, tail_.size() - tail_limit_);
    }

    const std::string& head() const { return head_; }
    std::string_view tail() const { return tail_; }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::size_t head_limit_;
    std::size_t tail_limit_;
    std::string head_;
    std::string tail_;
    std::uint64_t bytes_ = 0;
};

constexpr std::string_view signature_marker = "\nRuntime signature: ";
// The marker, the 20 digits of the largest signature and the line feed.
constexpr std::size_t signature_line_limit = signature_marker.size() + 21;

// What a solve wrote to standard output and standard error, and whether it was killed at its
// deadline.
struct Captures {
    StreamCapture out{kept_stdout_bytes, signature_line_limit};
    StreamCapture err{kept_stderr_bytes, 0};
    bool killed_at_deadline = false;
};

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadline_after(double seconds);

// How a child is started.
struct ChildSettings {
    const char* what;  // names it in errors, as in "cannot start <what>"
    // Given, the child has a command pipe that already holds these, written before the fork:
    // the child may die before reading them without this process hearing of it.
    std::optional<std::string_view> commands;
    // Its standard output and error go to pipes of this process; else to this process's own.
    bool capture_output = true;
    // The child leads a process group, killed with it, so that nothing it starts outlives it.
    bool own_group = false;
    // Descriptors of this process the child has too, in this order after the report's (and
    // the command pipe's), at most a dozen.
    std::vector<int> passed = {};
};

// A started child until it is reaped, and this process's ends of its pipes. Going out of scope,
// it kills and reaps a child not yet reaped.
class RunningChild {
public:
    RunningChild() = default;
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&& other) noexcept;
    ~RunningChild() { end(); }

    pid_t pid() const { return pid_; }
    bool reaped() const { return pid_ < 0; }
    // Readable once the child has ended.
    const Fd& exited() const { return exited_; }
    // SIGKILL to the child and, when it has one, to its group; nothing once it is reaped.
    void kill() const noexcept;
    // Kills it and reaps it; its wait status (the same again once it is reaped).
    int end() noexcept;

    Fd report;   // the read end of its report pipe
    Fd command;  // the write end of its command pipe, when it has one
    Fd out;      // the read ends of its standard output and error, when they are captured
    Fd err;

private:
    friend RunningChild spawn_child(const ChildSettings& settings,
                                    const std::function<void()>& body);

    pid_t pid_ = -1;
    bool own_group_ = false;
    int wait_status_ = 0;
    Fd exited_;
};

// Forks a child that dies with this process, with SIGINT and SIGTERM blocked across the fork
// and buffered output flushed first. The child ignores the stop signals (this process ends it
// when it stops), has SIGPIPE back to its default and this process's signal mask, and has the
// write end of a report pipe on child_report_fd, the command pipe's read end (if any) on the
// one after, and its output pipes
// (or this process's standard output and error) on 1 and 2; it closes every other descriptor,
// takes an empty standard input and runs `body`, which must not return. A body that returns
// or throws ends the child with child_failed_exit_code (the exception's message on its
// standard error). Throws std::system_error, with fork's errno when no process can be had.
RunningChild spawn_child(const ChildSettings& settings, const std::function<void()>& body);

}  // namespace kaz_host::detail
