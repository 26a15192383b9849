#pragma once
// Text made by printf patterns, for summaries and messages of any length.
#include <string>

namespace kaz_host {

// printf into a string of any length.
std::string formatted(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kaz_host
