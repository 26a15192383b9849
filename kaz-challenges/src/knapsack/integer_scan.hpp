#pragma once
// The entries of a JSON list of integers, taken straight from the input buffer. A matrix of
// 25 million entries is most of a challenge's text, and the parser spends three times as long
// per entry as this scan.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

inline std::uint64_t load_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The number written by the first `count` (1 to 4) digit values of `digits`.
inline std::uint32_t short_digits_value(std::uint32_t digits, int count) {
    std::uint32_t v = digits << (8 * (4 - count));
    v = v * 10 + (v >> 8);  // pairs of digits in bytes 0 and 2
    return (v & 0xff) * 100 + ((v >> 16) & 0xff);
}

#if defined(__SSE2__)
// Bits k of the 64 bytes at `p`: which are commas, which are digits, which are '0'.
struct ByteClasses {
    std::uint64_t commas = 0;
    std::uint64_t digits = 0;
    std::uint64_t zeros = 0;
};

inline ByteClasses classify(const char* p) {
    ByteClasses classes;
    const auto bits = [](__m128i mask, int part) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(mask))) << (16 * part);
    };
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        classes.commas |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')), part);
        classes.digits |= bits(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values), part);
        classes.zeros |= bits(_mm_cmpeq_epi8(values, _mm_setzero_si128()), part);
    }
    return classes;
}

// The commas of the 64 bytes at `p` that end entries this block may take: those followed by a
// digit (so not a trailing comma, nor the last byte, whose next one is not seen here), in front
// of the first byte that is neither digit nor comma, of the first empty entry, of the first
// entry with a leading zero and of the first run of 8 digits. `p` starts an entry.
inline std::uint64_t entry_ends(const ByteClasses& c) {
    const std::uint64_t starts = (c.commas << 1) | 1;
    const std::uint64_t eight = [&] {
        std::uint64_t run = c.digits & (c.digits >> 1);
        run &= run >> 2;
        return run & (run >> 4);
    }();
    const std::uint64_t bad = ~(c.commas | c.digits) | (starts & c.commas) |
                              (starts & c.zeros & (c.digits >> 1)) | eight;
    return c.commas & (c.digits >> 1) & ((bad & (0 - bad)) - 1);
}

// Takes the entries of the 64 bytes at `p` that entry_ends() allows into `sink`, adds their
// number to `taken` and returns where they end, `p` itself when there was none. Found 64 bytes
// at a time, the entries do not wait for each other: one by one, each entry's start waits for
// the load and the digit count of the one before. Checked for the whole block at once, each
// entry costs no test but whether it is short.
template <class T, class Sink>
const char* scan_block(const char* p, Sink& sink, std::size_t& taken) {
    std::uint64_t ends = entry_ends(classify(p));
    if (ends == 0) return p;
    taken += static_cast<std::size_t>(std::popcount(ends));
    const char* start = p;
    const auto next = [&]() -> T {
        const char* const comma = p + std::countr_zero(ends);
        const auto count = static_cast<int>(comma - start);
        std::uint32_t value;
        if (count <= 4) {
            std::uint32_t word;
            std::memcpy(&word, start, sizeof word);
            value = short_digits_value(word ^ 0x30303030u, count);
        } else {
            value = digits_value(load_word(start) ^ 0x3030303030303030u, count);
        }
        start = comma + 1;
        ends &= ends - 1;
        return static_cast<T>(value);
    };
    if (T* out = sink.direct(32)) {  // at most 32 entries in 64 bytes
        while (ends != 0) *out++ = next();
        sink.wrote(out);
    } else {
        while (ends != 0) sink.put(next());
    }
    return start;
}
#endif

}  // namespace scan_detail

// Called just after the parser took a list's '['. Takes entries while each is an integer of
// at most 7 digits, unsigned or with '-' when T is signed, followed either by ',', blanks and
// the start of another number, or by the list's ']'; hands them to `sink` and returns how many
// it took. It stops in front of anything else, before the entry or before the ']', so the
// parser goes on from there as if the list had just opened: what it sees is still a list, with
// the same errors, only without the entries taken here.
//
// A Sink has put(value), and direct(count): a pointer where `count` entries can be written
// without put(), or null, followed by wrote(end of what was written).
template <class T, class Sink>
std::size_t scan_integers(TextInput& input, Sink& sink) {
    using scan_detail::is_blank;
    using scan_detail::starts_number;
    constexpr std::ptrdiff_t window = 80;  // a block of 64 bytes and the last entry's digits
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
#if defined(__SSE2__)
            if (const char* const after = scan_detail::scan_block<T>(p, sink, taken); after != p) {
                p = after;
                continue;
            }
#endif
            const bool negative = *p == '-';
            if (negative && !std::is_signed_v<T>) break;
            const char* const digits = p + negative;
            std::uint64_t word = scan_detail::load_word(digits);
            const int count = scan_detail::digit_count(word);
            if ((count == 0) | (count == 8) | ((count > 1) & (digits[0] == '0'))) break;
            const std::uint32_t magnitude = scan_detail::digits_value(word, count);
            const auto value = static_cast<T>(negative ? -static_cast<std::int64_t>(magnitude) : magnitude);
            const char* const end = digits + count;
            if (*end == ']') {
                sink.put(value);
                input.advance(end);
                return taken + 1;
            }
            if (*end != ',') break;
            const char* next = end + 1;
            while (next - p < 32 && is_blank(*next)) ++next;
            if (!starts_number(*next)) break;  // a trailing comma, say, is the parser's to refuse
            sink.put(value);
            ++taken;
            p = next;
        }
        if (limit - p >= window) {  // stopped in front of an entry the parser must read
            input.advance(p);
            return taken;
        }
    }
}

// Thrown by a sink given more entries than it takes; the reader says which list it was.
struct ListTooLong {};

// Entries appended to a list of at most `longest`.
template <class T>
struct ListSink {
    std::vector<T>& list;
    std::size_t longest;
    void put(T value) {
        if (list.size() == longest) throw ListTooLong{};
        list.push_back(value);
    }
    T* direct(std::size_t count) {
        const std::size_t size = list.size();
        list.resize(size + count);
        return list.data() + size;
    }
    void wrote(const T* end) {
        list.resize(static_cast<std::size_t>(end - list.data()));
        if (list.size() > longest) throw ListTooLong{};
    }
};

// Entries written into a row; those past its end are dropped (the length check counts them),
// up to `spare` of them.
template <class T>
struct RowSink {
    T* out;
    T* end;
    std::size_t spare;
    void put(T value) {
        if (out != end) {
            *out++ = value;
        } else if (spare-- == 0) {
            throw ListTooLong{};
        }
    }
    T* direct(std::size_t count) { return static_cast<std::size_t>(end - out) >= count ? out : nullptr; }
    void wrote(T* written_end) { out = written_end; }
};

}  // namespace kaz_challenges::knapsack
