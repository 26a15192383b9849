#pragma once
// Writing the tool's results. Every write is checked: a result that cannot be written (a full
// disk, a closed pipe or standard output) is a failure the user is told about, never lost in
// silence.
#include <stdexcept>
#include <string>
#include <string_view>

namespace kaz_tool {

// The message names what could not be written and why.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// All of `bytes`, retrying short writes and EINTR. Throws OutputError naming `what`.
void write_output(int fd, std::string_view bytes, std::string_view what);
void write_stdout(std::string_view bytes);

// "kaz: <message>" and a line feed on standard error, the message made printable.
void print_error(std::string_view message);

}  // namespace kaz_tool
