/*
 * Formats a panic's message into fixed storage, reports it on standard error and throws it by
 * value; failed index checks take the same path.
 */
#include "kaz_rt/panic.hpp"

#include <cstdarg>
#include <cstdio>

namespace kaz_rt {

void panic_at(const char* file, unsigned line, const char* format, ...) {
    Panic p;
    std::va_list args;
    va_start(args, format);
    // A longer message is cut to 479 characters and a closing zero.
    std::vsnprintf(p.message, sizeof p.message, format, args);
    va_end(args);
    p.file = file;
    p.line = line;
    std::fprintf(stderr, "thread '<unnamed>' panicked at %s:%u:\n%s\n", file, line, p.message);
    throw p;
}

void panic_index_out_of_bounds(const char* file, unsigned line, std::size_t len,
                               std::size_t index) {
    panic_at(file, line, "index out of bounds: the len is %zu but the index is %zu", len, index);
}

}  // namespace kaz_rt
