#pragma once
// Text read in chunks, from a file descriptor or from memory, for the readers of the challenge
// model's text forms. A reader looks a few bytes ahead and moves on, so input it refuses is
// refused where it stops, without reading the rest. A UTF-8 byte order mark at the start is
// skipped. What a descriptor holds may be gzip-compressed: it is then read inflated.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kaz_challenges::knapsack {

// Compressed input that cannot be inflated: corrupt, cut short, or followed by other bytes.
struct CompressedInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class GzipStream;

class TextInput {
public:
    static constexpr std::size_t default_chunk = std::size_t{256} << 10;
    // The most that ensure() makes readable at once.
    static constexpr std::size_t lookahead = 128;

    // Reads `fd`, which stays the caller's, with read(2), up to `chunk` bytes at a time. A
    // failed read throws std::system_error. When its first two bytes are gzip's magic number
    // (RFC 1952), the text is what its members inflate to, and data that does not inflate
    // throws CompressedInputError.
    explicit TextInput(int fd, std::size_t chunk = default_chunk);
    // Sees the bytes of a descriptor as they are read, before any inflating: the bytes of the
    // file itself, up to where reading stopped.
    using Tap = std::function<void(std::string_view bytes)>;
    // As above, with every byte read from `fd` shown to `tap` first.
    TextInput(int fd, Tap tap, std::size_t chunk = default_chunk);
    // Reads `text`, which must outlive this input, `chunk` bytes at a time.
    explicit TextInput(std::string_view text, std::size_t chunk = default_chunk);
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;
    ~TextInput();

    // The byte at the read position; '\0' at the end, where at_end() tells it from a NUL byte.
    char peek() const { return *cursor_; }
    // peek(), and the read position moves past it unless at the end.
    char take() {
        const char byte = *cursor_;
        if (cursor_ != limit_ && ++cursor_ == limit_) refill();
        return byte;
    }
    bool at_end() const { return cursor_ == limit_; }
    // Bytes before the read position, counted from the start of the text.
    std::size_t offset() const { return consumed_ + static_cast<std::size_t>(cursor_ - buffer_.get()); }

    // For readers that scan the buffer directly: [cursor(), limit()) are the bytes read and not
    // yet taken, and *limit() is '\0'. ensure(count), count <= lookahead, makes at least `count`
    // of them readable unless the text ends first; advance(p) moves the read position to p, a
    // pointer into that range or limit() itself.
    const char* cursor() const { return cursor_; }
    const char* limit() const { return limit_; }
    void ensure(std::size_t count) {
        if (static_cast<std::size_t>(limit_ - cursor_) < count) fill(count);
    }
    void advance(const char* position) {
        cursor_ = const_cast<char*>(position);
        if (cursor_ == limit_) refill();
    }

private:
    // From `fd` when it is not -1, else from `text`.
    TextInput(int fd, Tap tap, std::string_view text, std::size_t chunk);
    void skip_byte_order_mark();
    // Keeps the bytes not yet taken and reads more, until `count` are there or the text ends.
    void fill(std::size_t count);
    void refill() { fill(1); }
    // Up to `room` more bytes at `into`; 0 at the end of the text.
    std::size_t read_some(char* into, std::size_t room);
    // What read(2) gives of `fd_`, shown to `tap_`.
    std::size_t read_fd(char* into, std::size_t room);
    // read_fd(), after the bytes in `head_`.
    std::size_t read_file(char* into, std::size_t room);
    // The first read of `fd_`: when its first bytes open gzip data, they go to `gzip_` and
    // what it inflates comes back; else they do, as read_file() gives them.
    std::size_t detect_compression(char* into, std::size_t room);

    int fd_ = -1;
    Tap tap_;
    bool fd_ended_ = false;  // read(2) has returned 0
    bool detected_ = false;  // detect_compression() has run
    std::string head_;       // bytes read by detect_compression() and not yet handed on
    std::unique_ptr<GzipStream> gzip_;
    std::string_view text_;  // what is left of a text in memory
    std::size_t chunk_;
    std::unique_ptr<char[]> buffer_;  // chunk_ + lookahead bytes and the '\0' after them
    char* cursor_;
    char* limit_;
    std::size_t consumed_ = 0;  // bytes that were in the buffer before its start
};

}  // namespace kaz_challenges::knapsack
