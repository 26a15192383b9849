#pragma once
// Progress of a batch on standard error: a bar redrawn in place on a terminal, otherwise a
// plain line every few seconds (for logs).
#include <chrono>
#include <cstddef>
#include <string>

namespace kaz_tool {

class Progress {
public:
    // `terminal`: standard error is a terminal.
    Progress(std::size_t total, bool terminal);
    void update(std::size_t finished);
    // Removes the bar, so that other output (or the summary) starts on a clean line; the
    // next update draws it again.
    void clear();
    double elapsed_seconds() const;

private:
    std::string line(std::size_t finished) const;

    using Clock = std::chrono::steady_clock;
    std::size_t total_;
    bool terminal_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_shown_ = start_;
    bool shown_ = false;
};

}  // namespace kaz_tool
