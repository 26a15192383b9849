/*
 * Formats printf-style arguments into a string in two passes, one to measure and one to write; the
 * first uses up args, hence the va_copy.
 */
#include "kaz_host/formatted.hpp"

#include <cstdarg>
#include <cstdio>

namespace kaz_host {

std::string formatted(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

}  // namespace kaz_host
