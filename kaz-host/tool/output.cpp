/*
 * Writes the tool's results and messages to file descriptors. Results go out byte for byte and a
 * failed write throws OutputError. Messages pass through printable() and a failed write is
 * ignored, so print_error can be used while another error is being handled.
 */
#include "output.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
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

std::string formatted(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    // The measuring call uses up args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    // The length leaves out the terminating null, which the second call writes over the string's
    // own; hence size() + 1 there. A negative length, meaning a formatting error, gives an empty
    // string.
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = kaz_host::utf8_sequence_length(text);
        unsigned char byte = static_cast<unsigned char>(text[0]);
        // Tab is let through, but a newline becomes \x0a, which keeps a message on one line.
        bool control = length == 1 && (byte < 0x20 || byte == 0x7F) && byte != '\t';
        // Only one byte is escaped before decoding resumes, so valid text after a bad byte is
        // still shown. Byte 0x1b has halves 1 and 11 and becomes \x1b.
        if (length == 0 || control) {
            static constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
            text.remove_prefix(1);
            continue;
        }
        shown.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return shown;
}

void print_error(std::string_view message) {
    // The newline is added after the escaping, or it would be escaped as well.
    std::string line = "kaz: " + printable(message) + "\n";
    // Nowhere left to tell of a failure to write this.
    [[maybe_unused]] int ignored = kaz_host::write_all(STDERR_FILENO, line);
}

}  // namespace kaz_tool
