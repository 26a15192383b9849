/*
 * Sends the tool's text to a descriptor through write_all and turns the error number it returns, 0
 * for success, into an OutputError; only print_error drops that number, as standard error is its
 * last resort.
 */
#include "output.hpp"

#include <unistd.h>

#include <cstring>

#include "kaz_host/fd.hpp"
#include "kaz_host/utf8.hpp"

namespace kaz_tool {

void write_output(int fd, std::string_view bytes, std::string_view what) {
    if (int error = kaz_host::write_all(fd, bytes); error != 0)
        throw OutputError("cannot write " + std::string(what) + ": " + std::strerror(error));
}

void write_stdout(std::string_view bytes) {
    write_output(STDOUT_FILENO, bytes, "the result to standard output");
}

void print_error(std::string_view message) {
    std::string line = "kaz: " + kaz_host::printable(message) + "\n";
    // Nowhere left to tell of a failure to write this.
    [[maybe_unused]] int ignored = kaz_host::write_all(STDERR_FILENO, line);
}

}  // namespace kaz_tool
