// The single-string forms: Track as key=value pairs, Solution as Base64 of zlib of binary,
// and the seed as hex digits.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <zlib.h>

#include "kaz_challenges/knapsack.hpp"
#include "quoted_input.hpp"

namespace kaz_challenges::knapsack {
namespace {

// ---- Track ----

[[noreturn]] void track_error(const std::string& what) {
    // The value checks, the key checks and the missing-key checks all end here, so each Track
    // error repeats the expected form.
    throw TextFormError("invalid Track: " + what +
                        "; expected a string of the form 'key=value,key=value' with the keys "
                        "num_items and density, e.g. 'num_items=100,density=25'");
}

// The whole value must be digits: from_chars skips no spaces and takes no sign for an unsigned
// type, and stopping early, as on "25x", leaves stop short of end. A value beyond 64 bits comes
// back as an error code, not wrapped.
std::uint64_t parse_track_value(std::string_view key, std::string_view value, std::uint64_t max) {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc{} || stop != end || number > max) {
        track_error("key '" + printable(key) + "' has the value '" + printable(value) +
                    "', which is not a decimal number from 0 to " + std::to_string(max));
    }
    return number;
}

// ---- Solution ----

[[noreturn]] void solution_error(const std::string& what) {
    throw TextFormError("expected a Base64-encoded, zlib-compressed, binary-serialized Solution: " +
                        what);
}

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each 3 bytes into 4 digits, filling a short last group with zero bits and marking it with
// '='. The single byte 0x41 makes the group 0x410000, whose top two 6-bit parts are both 16,
// giving "QQ==".
std::string base64_encode(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t take = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t byte = k < take ? static_cast<unsigned char>(bytes[i + k]) : 0;
            group = group << 8 | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // A group of `take` bytes needs take + 1 digits, hence <= and not <.
            text += k <= take ? base64_alphabet[group >> (18 - 6 * k) & 63] : '=';
        }
    }
    return text;
}

// Searches the 64 digits only, not the array's terminator, and gives -1 for anything else, '='
// included.
int base64_digit(char c) {
    const void* found = c == '\0' ? nullptr : std::memchr(base64_alphabet, c, 64);
    return found ? static_cast<int>(static_cast<const char*>(found) - base64_alphabet) : -1;
}

// Strict: padded to a multiple of 4, padding only at the end, unused bits zero.
std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        solution_error("the Base64 text has " + std::to_string(text.size()) +
                       " characters, not a multiple of 4");
    }
    std::size_t padding = 0;
    // Counts at most two '=' signs. A third one, or one further in, is left among the digits and
    // rejected there.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const std::size_t digits = text.size() - padding;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = base64_digit(text[i]);
        if (digit < 0) {
            solution_error(describe_byte(text[i]) + " at position " + std::to_string(i) +
                           " is not a Base64 character");
        }
        group = group << 6 | static_cast<std::uint32_t>(digit);
        if (i % 4 == 3) {
            // The cast keeps the low 8 bits, so shifts of 16, 8 and 0 pick out the three bytes of
            // the 24-bit group.
            for (int shift = 16; shift >= 0; shift -= 8) bytes += static_cast<char>(group >> shift);
            group = 0;
        }
    }
    if (padding > 0) {
        // The last group holds 4 - padding digits: 2 digits carry one byte, 3 carry two.
        const std::size_t unused_bits = 2 * padding;
        // Rejecting set bits here gives each byte string a single accepted spelling. "QQ==" leaves
        // group at 0x410, whose low 4 bits are zero, and decodes to 0x41; "QR==" leaves 0x411 and
        // is refused.
        if ((group & ((1u << unused_bits) - 1)) != 0) {
            solution_error("the Base64 text has non-zero bits in its padded last group");
        }
        group >>= unused_bits;
        for (std::size_t k = 3 - padding; k-- > 0;) bytes += static_cast<char>(group >> (8 * k));
    }
    return bytes;
}

std::string zlib_compress(const std::string& bytes) {
    // compressBound gives the worst-case length, so the output buffer cannot be too short.
    // compress2 then overwrites size with the length really used, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string compressed(size, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                                 reinterpret_cast<const Bytef*>(bytes.data()),
                                 static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) throw std::bad_alloc();  // only Z_MEM_ERROR is possible here
    compressed.resize(size);
    return compressed;
}

// Ties zlib's internal state to a scope, so the errors thrown in the middle of decompression still
// release it. A copy would make two destructors end the same state, so copying is deleted.
struct Inflater {
    z_stream stream{};
    Inflater() {
        if (inflateInit(&stream) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

[[noreturn]] void too_large() {
    solution_error("the data decompresses to more than " +
                   std::to_string(solution_text_max_bytes >> 20) + " MiB, the limit for a Solution");
}

// Grows the output in steps up to one byte beyond the limit, so an oversized stream is caught
// without inflating it whole.
std::string zlib_decompress(const std::string& compressed) {
    // avail_in is a uInt, so a longer input would be silently truncated by the cast below.
    if (compressed.size() > std::numeric_limits<uInt>::max()) {
        solution_error("the compressed data is larger than 4 GiB");
    }
    Inflater inflater;
    z_stream& z = inflater.stream;
    // zlib's next_in may be declared non-const, but inflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::size_t produced = 0;
    for (;;) {
        // Must precede the growth step: once limit + 1 bytes are produced the buffer cannot grow,
        // and inflate would be called with no room left.
        if (produced > solution_text_max_bytes) too_large();
        if (produced == out.size()) {
            // Doubles from 4096 bytes: 4096, 8192, 16384 and so on. The resize may move the
            // buffer, which is why next_out is set anew on each pass.
            out.resize(std::min(std::max<std::size_t>(4096, 2 * out.size()),
                                solution_text_max_bytes + 1));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const int status = inflate(&z, Z_NO_FLUSH);
        produced = out.size() - z.avail_out;
        if (status == Z_STREAM_END) break;
        // There is always output room at this point, so a lack of progress with no input left
        // means a truncated stream. With input remaining, the loop simply goes on.
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            solution_error("the zlib data ends before the end of its compressed stream");
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            solution_error(std::string("the zlib data is corrupt (") +
                           (z.msg ? z.msg : "unknown error") + ")");
        }
    }
    // Needed again after the loop, since the stream can end in the very call that produces the
    // byte beyond the limit.
    if (produced > solution_text_max_bytes) too_large();
    if (z.avail_in != 0) {
        solution_error(std::to_string(z.avail_in) + " bytes follow the end of the zlib stream");
    }
    out.resize(produced);
    return out;
}

// Writes the low byte first by shifting, so the binary form does not depend on the machine's byte
// order; get_u64_le is its inverse.
void put_u64_le(std::string& out, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) out += static_cast<char>(value >> (8 * k));
}

std::uint64_t get_u64_le(const char* bytes) {
    std::uint64_t value = 0;
    // Without the unsigned char cast, a byte from 0x80 up could be sign-extended and overwrite the
    // higher bytes already gathered.
    for (int k = 7; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[k]);
    return value;
}

// The layout is an 8-byte item count followed by 8 bytes per item, with nothing after it. Only the
// layout is checked, not whether the item indices fit some instance.
Solution solution_from_binary(const std::string& bytes) {
    if (bytes.size() < 8) {
        solution_error("the binary data holds " + std::to_string(bytes.size()) +
                       " bytes, too few for the 8-byte item count");
    }
    const std::uint64_t count = get_u64_le(bytes.data());
    const std::size_t whole_items = (bytes.size() - 8) / 8;
    // Comparing with the items really present comes before any use of 8 * count, which a count of
    // 2^61 would wrap to 0. It also keeps the resize below within the size of the data.
    if (count > whole_items) {
        solution_error("the item count claims " + std::to_string(count) +
                       " items but the data holds " + std::to_string(whole_items));
    }
    // With 29 bytes and a count of 2, whole_items is 2 and 29 - 8 - 16 = 5 bytes are left over,
    // which is an error.
    const std::size_t extra = bytes.size() - 8 - 8 * count;
    if (extra != 0) {
        solution_error(std::to_string(extra) + " bytes follow the last of the " +
                       std::to_string(count) + " items");
    }
    Solution solution;
    solution.items.resize(count);
    for (std::size_t i = 0; i < count; ++i) solution.items[i] = get_u64_le(bytes.data() + 8 + 8 * i);
    return solution;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Takes the two keys in either order, each exactly once. Empty text skips the loop and is reported
// as a missing num_items.
Track track_from_text(std::string_view text) {
    std::optional<std::uint64_t> num_items;
    std::optional<std::uint64_t> density;
    for (std::size_t start = 0; !text.empty();) {
        const std::size_t comma = text.find(',', start);
        // On the last pair comma is npos, and substr clamps the huge length to the end of the
        // text. A trailing comma leaves an empty pair, which fails as not being key=value.
        const std::string_view pair = text.substr(start, comma - start);
        // Splits at the first '=', so in "density=2=5" the value is "2=5" and is refused as a
        // number.
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            track_error("'" + printable(pair) + "' is not a key=value pair");
        }
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        std::optional<std::uint64_t>* field = nullptr;
        std::uint64_t max = 0;
        if (key == "num_items") {
            field = &num_items;
            max = std::numeric_limits<std::uint64_t>::max();
        } else if (key == "density") {
            field = &density;
            max = 100;
        } else {
            track_error("unknown key '" + printable(key) + "'");
        }
        if (field->has_value()) track_error("key '" + std::string(key) + "' is given twice");
        *field = parse_track_value(key, value, max);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (!num_items) track_error("missing key 'num_items'");
    if (!density) track_error("missing key 'density'");
    // The narrowing cast loses nothing, as density was limited to 100 while parsing.
    return Track{*num_items, static_cast<std::uint32_t>(*density)};
}

std::string track_to_text(const Track& track) {
    return "num_items=" + std::to_string(track.num_items) +
           ",density=" + std::to_string(track.density);
}

// Undoes solution_to_text from the outside in. Each step rejects leftover data of its own, so the
// text must be exactly one Solution.
Solution solution_from_text(std::string_view text) {
    return solution_from_binary(zlib_decompress(base64_decode(text)));
}

std::string solution_to_text(const Solution& solution) {
    std::string bytes;
    bytes.reserve(8 * (solution.items.size() + 1));
    put_u64_le(bytes, solution.items.size());
    for (const std::uint64_t item : solution.items) put_u64_le(bytes, item);
    return base64_encode(zlib_compress(bytes));
}

std::string seed_to_hex(const Seed& seed) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const std::uint8_t byte : seed) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// Accepts upper and lower case, though seed_to_hex writes lower case only. A wrong length or a bad
// digit gives nullopt instead of an exception, leaving the message to the caller.
std::optional<Seed> seed_from_hex(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    Seed seed;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        seed[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return seed;
}

// Adds index to the seed as one 256-bit number stored low byte first, so distinct indices give
// distinct seeds. A first byte of 0xff plus index 1 sums to 0x100: byte 0 becomes 0 and 1 carries
// into byte 1. A carry out of the last byte is dropped.
Seed batch_seed(const Seed& first, std::uint64_t index) {
    Seed seed = first;
    unsigned carry = 0;
    for (std::size_t i = 0; i < seed.size(); ++i) {
        unsigned add = i < 8 ? static_cast<unsigned>((index >> (8 * i)) & 0xff) : 0;
        unsigned sum = seed[i] + add + carry;
        seed[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return seed;
}

}  // namespace kaz_challenges::knapsack
