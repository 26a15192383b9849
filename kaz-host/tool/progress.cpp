#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace kaz_tool {
namespace {

constexpr auto terminal_interval = std::chrono::milliseconds(100);
constexpr auto log_interval = std::chrono::seconds(5);
constexpr std::size_t bar_width = 30;

std::string duration(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

void write_stderr(const std::string& text) {
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Progress::Progress(std::size_t total, bool terminal) : total_(total), terminal_(terminal) {}

double Progress::elapsed_seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::string Progress::line(std::size_t finished) const {
    double seconds = elapsed_seconds();
    double rate = seconds > 0 ? static_cast<double>(finished) / seconds : 0;
    std::string left = rate > 0 ? duration(static_cast<double>(total_ - finished) / rate) : "?";
    char figures[128];
    std::snprintf(figures, sizeof figures, "%zu/%zu  %.1f/s  %s left", finished, total_, rate,
                  left.c_str());
    if (!terminal_) return std::string("kaz bench: ") + figures + '\n';
    std::size_t filled = total_ == 0 ? bar_width : bar_width * finished / total_;
    return "\r[" + std::string(filled, '#') + std::string(bar_width - filled, '.') + "] " +
           figures + "\x1b[K";
}

void Progress::update(std::size_t finished) {
    Clock::time_point now = Clock::now();
    if (now - last_shown_ < (terminal_ ? terminal_interval : log_interval)) return;
    last_shown_ = now;
    shown_ = true;
    write_stderr(line(finished));
}

void Progress::clear() {
    if (terminal_ && shown_) write_stderr("\r\x1b[K");
    shown_ = false;
}

}  // namespace kaz_tool
