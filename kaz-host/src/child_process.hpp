#pragma once
// Process plumbing of a solve: descriptors and pipes, the child's descriptor layout, and the
// parent's watch over the child's pipes until it ends or its deadline passes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kaz_host/fd.hpp"
#include "kaz_host/runner.hpp"

namespace kaz_host::detail {

// The child's end of the report pipe, once its descriptors are in place; its commands, when it
// takes any, come on the next one.
constexpr int child_report_fd = 3;

// The host's own part of a child failed: its set-up, or its parent cannot hear it.
constexpr int child_failed_exit_code = 127;

// In a child: writes `bytes` to its parent on `fd` (child_report_fd for the report's frames).
// A child whose parent cannot hear it ends with child_failed_exit_code, as nothing it does
// could be known. Allocates nothing: the allocation-failure handler reports with it.
void send_to_parent(int fd, std::string_view bytes) noexcept;

struct Pipe {
    Fd read;
    Fd write;
};

// A close-on-exec pipe.
Pipe make_pipe();

// Puts `out_fd` on standard output, `err_fd` on standard error (1 and 2 keep them),
// `report_fd` on child_report_fd and `command_fd`, unless -1, on the one after; closes every
// other descriptor (another solve's pipes among them, when solves run side by side) and gives
// the plug-in an empty standard input, so it cannot read what is meant for the host.
void arrange_child_descriptors(int report_fd, int command_fd, int out_fd, int err_fd);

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

// Readable once `child` has ended; -1 when it cannot be had.
Fd exit_watch(pid_t child);

// Reads the three pipes until the child has ended, killing it at the deadline. Once the child
// has ended, what its pipes still hold is read and no more: anything else holding them open
// cannot keep us waiting.
void watch(pid_t child, const Fd& exited, Pipe& report, Pipe& out, Pipe& err,
           std::optional<Deadline> deadline, std::string& report_bytes, Captures& captures);

Deadline deadline_after(double seconds);

// A child that has ended and been reaped: how, and what it reported and wrote.
struct EndedChild {
    int wait_status = 0;
    std::string report_bytes;
    Captures captures;
};

// Forks a child that dies with this process, with the write ends of a report pipe and of
// pipes for its standard output and error, and, given `commands`, the read end of a command
// pipe that holds them (written before the fork: the child may die before reading them
// without this process hearing of it), all put in place by arrange_child_descriptors; the
// child runs `body`, which must not return. Watches the child until it ends, killing it at
// the deadline (`what` names it in errors). With `own_group` the child leads a process group,
// killed once the child has ended, so that nothing it started outlives it. `captures` starts
// as given (its limits).
EndedChild run_child(const char* what, std::optional<std::string_view> commands,
                     std::optional<Deadline> deadline, bool own_group, Captures captures,
                     const std::function<void()>& body);

}  // namespace kaz_host::detail
