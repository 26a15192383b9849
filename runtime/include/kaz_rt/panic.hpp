#pragma once
// A panic: a violated check. It writes its report to standard error, then unwinds as a
// kaz_rt::Panic exception; objects on the way release their storage. Only the entry point's
// guard (inside the plug-in) or a host's top level catches it.
#include <cstddef>

namespace kaz_rt {

struct Panic {
    // Fixed storage: raising a panic must not allocate through the metered allocator.
    char message[480];
    const char* file;
    unsigned line;
};

[[noreturn]] void panic_at(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

[[noreturn]] void panic_index_out_of_bounds(const char* file, unsigned line, std::size_t len,
                                            std::size_t index);

}  // namespace kaz_rt

#define KAZ_PANIC(...) ::kaz_rt::panic_at(__FILE__, __LINE__, __VA_ARGS__)
