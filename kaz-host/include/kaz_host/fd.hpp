#pragma once
// An owned file descriptor, writing a whole buffer to a descriptor, and naming a kind of file.
#include <string_view>
#include <utility>

namespace kaz_host {

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    // Closes the one held, if any, and holds `fd`.
    void reset(int fd = -1) noexcept;
    // Closes it now and says how that went: 0, or the errno of close. For a written file this
    // is the last word on its writes, some of which the system may report only here.
    [[nodiscard]] int close() noexcept;

private:
    int fd_;
};

// What a file of mode `mode` (st_mode) is, for messages about one that is not a regular file:
// "a folder", "a FIFO", "a device", "a socket".
const char* file_kind(unsigned mode) noexcept;

// Writes all of `bytes`, retrying short writes and EINTR. Returns 0, or the errno of the write
// that failed (EIO for one that wrote nothing). Allocates nothing: it runs in the
// allocation-failure handler.
[[nodiscard]] int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace kaz_host
