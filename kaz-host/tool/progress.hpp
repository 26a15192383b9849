#pragma once
// Progress of a batch on standard error: a bar redrawn in place on a terminal, otherwise a
// plain line every few seconds (for logs), or none.
#include <chrono>
#include <cstddef>
#include <string>

namespace kaz_tool {

enum class ProgressShown { bar, log_lines, none };

// How progress shows on standard error: none when `wanted` is false (--no-progress), nor on
// the terminal that `results_fd`, where the command's lines stream, writes to: the lines show
// it there, and a bar between them would mix into them. Else a bar on a terminal, log lines
// otherwise.
ProgressShown progress_shown(bool wanted, int results_fd);

class Progress {
public:
    // `command` names the lines for logs ("bench": "kaz bench: 10/200 ...").
    Progress(std::size_t total, ProgressShown shown, std::string command);
    void update(std::size_t finished);
    // Removes the bar, so that other output (or the summary) starts on a clean line; the
    // next update draws it again.
    void clear();
    double elapsed_seconds() const;

private:
    std::string line(std::size_t finished) const;

    using Clock = std::chrono::steady_clock;
    std::size_t total_;
    ProgressShown shown_as_;
    std::string command_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_shown_ = start_;
    bool shown_ = false;
};

}  // namespace kaz_tool
