#pragma once
// Input repeated in an error message. Control bytes are written as \xNN, so the message stays
// one line and a NUL byte cannot cut it short where what() is read as a C string.
#include <cstdio>
#include <string>
#include <string_view>

namespace kaz_challenges::knapsack {

inline std::string printable(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        text += escaped;
    }
    return text;
}

// One byte of input named in a message: 'x' when it prints, else "the byte 0x0a".
inline std::string describe_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", byte);
    return std::string("the byte ") + hex;
}

}  // namespace kaz_challenges::knapsack
