#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kaz_tool {

void write_all(int fd, std::string_view bytes, std::string_view what) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw OutputError("cannot write " + std::string(what) + ": " +
                              (n < 0 ? std::strerror(errno) : "nothing was written"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_stdout(std::string_view bytes) { write_all(STDOUT_FILENO, bytes, "the result to standard output"); }

}  // namespace kaz_tool
