/*
 * Serves text from a file descriptor or from memory through one sliding buffer, inflating gzip
 * data on the way. fill tops up the buffer through read_some, which picks the source: memory, the
 * inflater, the detecting first read or the plain file. Descriptor bytes enter through read_fd, so
 * the tap sees them as stored, compressed or not. Bytes that detection took too early wait in
 * head_, which read_file empties before it reads on; the inflater pulls its input through that
 * same read_file.
 */
#include "kaz_challenges/text_input.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <utility>

namespace kaz_challenges::knapsack {

// gzip members, one after another as gzip(1) writes and reads them, inflated.
class GzipStream {
public:
    // Where the compressed bytes come from: up to `room` at `into`, 0 at their end.
    using Source = std::function<std::size_t(char* into, std::size_t room)>;

    explicit GzipStream(Source source)
        : source_(std::move(source)), compressed_(new unsigned char[compressed_chunk]) {
        // 16 + MAX_WBITS: gzip's header and trailer, not zlib's.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    // A copy would share zlib's internal state, and both destructors would free it.
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    ~GzipStream() { inflateEnd(&stream_); }

    // Up to `room` inflated bytes at `into`; 0 at the end of the last member.
    std::size_t read(char* into, std::size_t room) {
        const auto wanted = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
        if (wanted == 0) return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(into);
        stream_.avail_out = wanted;
        // A round may yield no text, as for a gzip header or an empty member, and returning 0 then
        // would pass for the end. So this goes on until at least one byte is out.
        while (stream_.avail_out == wanted) {
            if (stream_.avail_in == 0) {
                const std::size_t got =
                    source_(reinterpret_cast<char*>(compressed_.get()), compressed_chunk);
                if (got == 0) {
                    if (in_member_) throw CompressedInputError("its gzip data is cut short");
                    break;
                }
                stream_.next_in = compressed_.get();
                stream_.avail_in = static_cast<uInt>(got);
            }
            if (!in_member_) {
                // Another member must open as every gzip member does.
                if (members_ > 0 && stream_.next_in[0] != 0x1f)
                    throw CompressedInputError("its gzip data is followed by other bytes");
                // Clears the finished member's state but keeps next_in and avail_in, so the new
                // member starts right after the previous trailer.
                inflateReset(&stream_);
                in_member_ = true;
            }
            // Z_BUF_ERROR with the input used up means that inflate needs more, which the next
            // round fetches; it is not corruption.
            const int status = inflate(&stream_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                in_member_ = false;
                ++members_;
            } else if (status == Z_MEM_ERROR) {
                throw std::bad_alloc();
            } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) {
                throw CompressedInputError(std::string("its gzip data is corrupt (") +
                                           (stream_.msg ? stream_.msg : "cannot be inflated") +
                                           ")");
            }
        }
        return wanted - stream_.avail_out;
    }

private:
    static constexpr std::size_t compressed_chunk = std::size_t{64} << 10;

    Source source_;
    std::unique_ptr<unsigned char[]> compressed_;
    // Zeroed because inflateInit2 reads next_in and the allocator fields; null allocators choose
    // zlib's own.
    z_stream stream_{};
    bool in_member_ = false;   // a member has begun and not yet ended
    std::size_t members_ = 0;  // members inflated to their end
};

TextInput::TextInput(int fd, std::size_t chunk) : TextInput(fd, Tap(), std::string_view(), chunk) {}

TextInput::TextInput(int fd, Tap tap, std::size_t chunk)
    : TextInput(fd, std::move(tap), std::string_view(), chunk) {}

TextInput::TextInput(std::string_view text, std::size_t chunk)
    : TextInput(-1, Tap(), text, chunk) {}

// A chunk of 0 would make every read look like the end, hence at least 1. The buffer's extra byte
// holds the NUL that fill writes at limit_, even when the buffer is full.
TextInput::TextInput(int fd, Tap tap, std::string_view text, std::size_t chunk)
    : fd_(fd),
      tap_(std::move(tap)),
      text_(text),
      chunk_(std::max<std::size_t>(chunk, 1)),
      buffer_(new char[chunk_ + lookahead + 1]),
      cursor_(buffer_.get()),
      limit_(buffer_.get()) {
    refill();
    skip_byte_order_mark();
}

// Defined here, where GzipStream is complete, as deleting gzip_ requires.
TextInput::~TextInput() = default;

void TextInput::skip_byte_order_mark() {
    ensure(3);
    if (limit_ - cursor_ >= 3 && std::memcmp(cursor_, "\xef\xbb\xbf", 3) == 0) advance(cursor_ + 3);
}

// Moves the unread bytes to the front, then reads until `count` are there or the input ends, so
// fewer may remain. With the cursor 10 bytes in and 4 unread, consumed_ grows by 10 and the 4 move
// to the start. `count` must not exceed chunk_ + lookahead, since a read without room returns 0
// like the end.
void TextInput::fill(std::size_t count) {
    const auto kept = static_cast<std::size_t>(limit_ - cursor_);
    consumed_ += static_cast<std::size_t>(cursor_ - buffer_.get());
    std::memmove(buffer_.get(), cursor_, kept);
    cursor_ = buffer_.get();
    limit_ = cursor_ + kept;
    char* const capacity_end = buffer_.get() + chunk_ + lookahead;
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
    if (gzip_) return gzip_->read(into, wanted);
    if (!detected_) return detect_compression(into, wanted);
    return read_file(into, wanted);
}

std::size_t TextInput::read_fd(char* into, std::size_t room) {
    // The end is where the text ends, even if more arrives later (a terminal, a growing file).
    if (fd_ended_) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, into, room);
        if (got > 0) {
            if (tap_) tap_(std::string_view(into, static_cast<std::size_t>(got)));
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            fd_ended_ = true;
            return 0;
        }
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "read");
    }
}

std::size_t TextInput::read_file(char* into, std::size_t room) {
    if (head_.empty()) return read_fd(into, room);
    const std::size_t got = std::min(room, head_.size());
    std::memcpy(into, head_.data(), got);
    head_.erase(0, got);
    return got;
}

std::size_t TextInput::detect_compression(char* into, std::size_t room) {
    detected_ = true;
    // Two bytes tell. They go to the caller's room when it has them, so that the first read is
    // one chunk as every other.
    constexpr std::string_view gzip_magic("\x1f\x8b", 2);
    char head[gzip_magic.size()];
    char* const at = room >= sizeof head ? into : head;
    const std::size_t size = at == into ? room : sizeof head;
    std::size_t got = 0;
    while (got < sizeof head) {
        const std::size_t more = read_fd(at + got, size - got);
        if (more == 0) break;
        got += more;
    }
    if (std::string_view(at, std::min(got, sizeof head)) == gzip_magic) {
        // The compressed bytes may lie in `into`, which inflated text is about to overwrite, so
        // they are saved first.
        head_.assign(at, got);
        // The source is read_file, not read_some, which would call the inflater again. It holds
        // `this`, so the object must stay at its address.
        gzip_ = std::make_unique<GzipStream>(
            [this](char* to, std::size_t space) { return read_file(to, space); });
        return gzip_->read(into, room);
    }
    if (at == into) return got;
    // With room for 1 byte, head_ keeps both bytes read, hands out the first now and the second on
    // the next call.
    head_.assign(head, got);
    return read_file(into, room);
}

}  // namespace kaz_challenges::knapsack
