/*
 * Draws how far a batch has come on standard error. progress_shown picks the form once, from what
 * standard error and the results descriptor are; update() then limits how often line() is drawn,
 * and clear() wipes a drawn bar. The rate is the average since construction, so the time left
 * assumes that the rest goes at the same pace.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kaz_tool {
namespace {

constexpr auto terminal_interval = std::chrono::milliseconds(100);
constexpr auto log_interval = std::chrono::seconds(5);
constexpr std::size_t bar_width = 30;
constexpr std::size_t min_bar_width = 10;  // below this the bar tells nothing; it is left out

std::string duration(double seconds) {
    // Adding a half rounds to the nearest second: 59.6 gives "1:00", and 3725 gives "1:02:05".
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Columns of the terminal on standard error, read at each draw so that a resize is followed.
std::size_t terminal_columns() {
    // Falls back to 80 when there is no terminal or it reports no width. The result is never 0,
    // which line() relies on when it subtracts 1.
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

void write_stderr(const std::string& text) {
    // One unchecked write: a failed or short one costs a redraw, not the batch.
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

// Both descriptors are the same terminal device.
bool same_terminal(int a, int b) {
    struct stat first {}, second {};
    // st_rdev names the terminal itself; st_dev would only name the filesystem its node is on.
    return isatty(a) == 1 && isatty(b) == 1 && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

}  // namespace

ProgressShown progress_shown(bool wanted, int results_fd) {
    if (!wanted || same_terminal(results_fd, STDERR_FILENO)) return ProgressShown::none;
    return isatty(STDERR_FILENO) == 1 ? ProgressShown::bar : ProgressShown::log_lines;
}

Progress::Progress(std::size_t total, ProgressShown shown, std::string command)
    : total_(total), shown_as_(shown), command_(std::move(command)) {}

double Progress::elapsed_seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string Progress::line(std::size_t finished) const {
    double seconds = elapsed_seconds();
    double rate = seconds > 0 ? static_cast<double>(finished) / seconds : 0;
    // The subtraction is unsigned, so `finished` must not exceed the total. With 50 of 200 done in
    // 10 s the rate is 5.0/s, and the 150 left take "0:30".
    std::string left = rate > 0 ? duration(static_cast<double>(total_ - finished) / rate) : "?";
    char count[48], speed[32];
    std::snprintf(count, sizeof count, "%zu/%zu", finished, total_);
    std::snprintf(speed, sizeof speed, "%.1f/s", rate);
    std::string figures = std::string(count) + "  " + speed + "  " + left + " left";
    if (shown_as_ != ProgressShown::bar) return "kaz " + command_ + ": " + figures + '\n';

    // One column stays free: a line that fills the last one wraps on some terminals, and each
    // redraw would then add a line.
    std::size_t room = terminal_columns() - 1;
    // On a narrow terminal the speed goes first, then the time left, and at last the count itself
    // is cut.
    if (figures.size() > room) figures = std::string(count) + "  " + left + " left";
    if (figures.size() > room) figures = count;
    figures.resize(std::min(figures.size(), room));
    std::string bar;
    std::size_t spare = room - figures.size();
    // At 80 columns, "50/200  5.0/s  0:30 left" takes 24 of the 79 usable, leaving 55: the bar
    // gets its full 30 cells, 7 of them filled.
    if (spare >= min_bar_width + 3) {  // "[", "] "
        std::size_t width = std::min(bar_width, spare - 3);
        std::size_t filled = total_ == 0 ? width : width * finished / total_;
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    }
    // The carriage return goes back to the first column, and the escape sequence erases what a
    // longer previous line left at the end.
    return "\r" + bar + figures + "\x1b[K";
}

void Progress::update(std::size_t finished) {
    if (shown_as_ == ProgressShown::none) return;
    Clock::time_point now = Clock::now();
    const bool bar = shown_as_ == ProgressShown::bar;
    // last_shown_ starts at the construction time, so a batch shorter than one interval shows
    // nothing.
    if (now - last_shown_ < (bar ? terminal_interval : log_interval)) return;
    last_shown_ = now;
    shown_ = true;
    write_stderr(line(finished));
}

void Progress::clear() {
    if (shown_as_ == ProgressShown::bar && shown_) write_stderr("\r\x1b[K");
    shown_ = false;
}

}  // namespace kaz_tool
