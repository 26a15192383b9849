#pragma once
// The entries of a JSON list of integers, taken straight from the input buffer. A matrix of
// 25 million entries is most of a challenge's text, and the parser spends three times as long
// per entry as this scan.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kaz_challenges/text_input.hpp"

namespace kaz_challenges::knapsack {

namespace scan_detail {

inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The count of leading decimal digits of the 8 bytes in `word` (8 when all are digits), and
// `word` with '0' taken off each digit.
inline int digit_count(std::uint64_t& word) {
    word ^= 0x3030303030303030u;  // digits become 0 to 9, every other byte 10 or more
    const std::uint64_t other = ((word + 0x7676767676767676u) | word) & 0x8080808080808080u;
    return other == 0 ? 8 : std::countr_zero(other) / 8;
}

// The number written by the first `count` (1 to 7) digit values of `digits`, the first of
// them the most significant.
inline std::uint32_t digits_value(std::uint64_t digits, int count) {
    std::uint64_t v = digits << (8 * (8 - count));  // leading zeros in front, the rest shifted out
    v = v * 10 + (v >> 8);                          // pairs of digits in bytes 0, 2, 4 and 6
    v = ((v & 0x000000ff000000ffu) * (100 + (std::uint64_t{1000000} << 32)) +
         ((v >> 16) & 0x000000ff000000ffu) * (1 + (std::uint64_t{10000} << 32))) >> 32;
    return static_cast<std::uint32_t>(v);
}

}  // namespace scan_detail

// Called just after the parser took a list's '['. Takes entries while each is an integer of
// at most 7 digits, unsigned or with '-' when T is signed, followed either by ',', blanks and
// the start of another number, or by the list's ']'; hands each to `store` and returns how
// many it took. It stops in front of anything else, before the entry or before the ']', so the
// parser goes on from there as if the list had just opened: what it sees is still a list, with
// the same errors, only without the entries taken here.
template <class T, class Store>
std::size_t scan_integers(TextInput& input, Store&& store) {
    using scan_detail::is_blank;
    using scan_detail::starts_number;
    constexpr std::ptrdiff_t window = 32;  // sign, digits, separator and blanks of one entry
    static_assert(window <= static_cast<std::ptrdiff_t>(TextInput::lookahead));
    std::size_t taken = 0;
    input.ensure(window);
    const char* p = input.cursor();
    while (p < input.limit() && p - input.cursor() < window && is_blank(*p)) ++p;
    for (;;) {
        input.advance(p);
        input.ensure(window);
        p = input.cursor();
        const char* const limit = input.limit();
        if (limit - p < window) return taken;  // the end of the text is near: the parser reads it
        while (limit - p >= window) {
            const bool negative = *p == '-';
            if (negative && !std::is_signed_v<T>) break;
            const char* const digits = p + negative;
            std::uint64_t word;
            std::memcpy(&word, digits, sizeof word);
            const int count = scan_detail::digit_count(word);
            if (count == 0 || count == 8 || (digits[0] == '0' && count > 1)) break;
            const std::uint32_t magnitude = scan_detail::digits_value(word, count);
            const auto value = static_cast<T>(negative ? -static_cast<std::int64_t>(magnitude) : magnitude);
            const char* const end = digits + count;
            if (*end == ']') {
                store(value);
                input.advance(end);
                return taken + 1;
            }
            if (*end != ',') break;
            const char* next = end + 1;
            while (next - p < window - 1 && is_blank(*next)) ++next;
            if (!starts_number(*next)) break;  // a trailing comma, say, is the parser's to refuse
            store(value);
            ++taken;
            p = next;
        }
        if (limit - p >= window) {  // stopped in front of an entry the parser must read
            input.advance(p);
            return taken;
        }
    }
}

}  // namespace kaz_challenges::knapsack
