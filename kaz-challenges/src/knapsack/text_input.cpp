/*
 * Serves bytes from a file descriptor or from a text in memory through one sliding buffer. Unread
 * bytes are moved to the front before more are read behind them, and a NUL is kept just past the
 * last one. A text is viewed, not copied, so it must outlive the reader.
 */
#include "kaz_challenges/text_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kaz_challenges::knapsack {

TextInput::TextInput(int fd, std::size_t chunk) : TextInput(fd, std::string_view(), chunk) {}

TextInput::TextInput(std::string_view text, std::size_t chunk) : TextInput(-1, text, chunk) {}

TextInput::TextInput(int fd, std::string_view text, std::size_t chunk)
    : fd_(fd),
      text_(text),
      chunk_(std::max<std::size_t>(chunk, 1)),
      buffer_(new char[chunk_ + lookahead + 1]),
      cursor_(buffer_.get()),
      limit_(buffer_.get()) {
    refill();
    skip_byte_order_mark();
}

void TextInput::skip_byte_order_mark() {
    // Shorter input leaves fewer than 3 bytes, hence the length test before memcmp.
    ensure(3);
    if (limit_ - cursor_ >= 3 && std::memcmp(cursor_, "\xef\xbb\xbf", 3) == 0) advance(cursor_ + 3);
}

void TextInput::fill(std::size_t count) {
    const auto kept = static_cast<std::size_t>(limit_ - cursor_);
    // Must run before cursor_ is reset: it adds the bytes about to be dropped from the buffer.
    consumed_ += static_cast<std::size_t>(cursor_ - buffer_.get());
    std::memmove(buffer_.get(), cursor_, kept);
    cursor_ = buffer_.get();
    limit_ = cursor_ + kept;
    char* const capacity_end = buffer_.get() + chunk_ + lookahead;
    // Loops because a pipe or terminal may return fewer bytes than asked; only 0 means the end.
    while (static_cast<std::size_t>(limit_ - cursor_) < count) {
        const std::size_t got = read_some(limit_, static_cast<std::size_t>(capacity_end - limit_));
        if (got == 0) break;
        limit_ += got;
    }
    *limit_ = '\0';
}

std::size_t TextInput::read_some(char* into, std::size_t room) {
    const std::size_t wanted = std::min(room, chunk_);
    if (fd_ < 0) {
        const std::size_t got = std::min(wanted, text_.size());
        if (got == 0) return 0;
        std::memcpy(into, text_.data(), got);
        text_.remove_prefix(got);
        return got;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, into, wanted);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A signal that interrupts the read is not an error, so the read is retried.
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

}  // namespace kaz_challenges::knapsack
