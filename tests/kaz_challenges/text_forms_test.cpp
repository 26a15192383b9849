/*
 * Checks the text forms of the knapsack types in both directions: a Track as key=value pairs, a
 * Solution as Base64 over zlib over little-endian 64-bit words, and a Seed as hex. Good texts must
 * convert to exact values, and bad Track and Solution texts must be refused with a message that
 * names what is wrong. The small encoders in the middle build each layer without the code under
 * test, so a test can damage one layer and leave the others whole. Bad seed texts differ: they
 * give an empty optional instead of an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "kaz_challenges/knapsack.hpp"
#include "refusal.hpp"

namespace {

using kaz_challenges::knapsack::Seed;
using kaz_challenges::knapsack::Solution;
using kaz_challenges::knapsack::solution_from_text;
using kaz_challenges::knapsack::solution_text_max_bytes;
using kaz_challenges::knapsack::solution_to_text;
using kaz_challenges::knapsack::Track;
using kaz_challenges::knapsack::track_from_text;
using kaz_challenges::knapsack::track_to_text;
using kaz_test::refusal;
using testing::HasSubstr;
using namespace std::string_literals;

// Writing puts num_items first, while reading takes either order. 18446744073709551615 is the
// largest 64-bit unsigned value, so the item count must be read at full width; the table below
// refuses the next number up.
TEST(TrackText, ReadsBothKeysInEitherOrder) {
    EXPECT_EQ(track_to_text(Track{1000, 25}), "num_items=1000,density=25");
    EXPECT_EQ(track_from_text("num_items=1000,density=25"), (Track{1000, 25}));
    EXPECT_EQ(track_from_text("density=100,num_items=0"), (Track{0, 100}));
    EXPECT_EQ(track_from_text("num_items=18446744073709551615,density=0"),
              (Track{18446744073709551615u, 0}));
}

// Keys are matched exactly, so a leading space makes ' num_items' an unknown key. Only a comma
// separates pairs, so with a semicolon the rest of the text becomes part of the value,
// '5;density=1'. A trailing comma leaves an empty last pair, which is refused too.
TEST(TrackText, WrongShapesNameTheKeyAndTheExpectedForm) {
    const struct {
        const char* text;
        const char* names;
    } cases[] = {
        {"", "missing key 'num_items'"},
        {"num_items=5", "missing key 'density'"},
        {"num_items=5,density=1,size=3", "unknown key 'size'"},
        {" num_items=5,density=1", "unknown key ' num_items'"},
        {"num_items=5,num_items=6,density=1", "key 'num_items' is given twice"},
        {"num_items=5,density=", "key 'density' has the value ''"},
        {"num_items=-5,density=1", "key 'num_items' has the value '-5'"},
        {"num_items=5x,density=1", "key 'num_items' has the value '5x'"},
        {"num_items=18446744073709551616,density=1", "key 'num_items'"},
        {"num_items=5,density=101", "key 'density' has the value '101'"},
        {"num_items=5;density=1", "key 'num_items' has the value '5;density=1'"},
        {"num_items=5,density=1,", "'' is not a key=value pair"},
        {"num_items", "'num_items' is not a key=value pair"},
    };
    for (const auto& c : cases) {
        // Two checks on one message: the part specific to the mistake, and the reminder of the
        // expected form that all of these refusals carry.
        const std::string error = refusal([&] { track_from_text(c.text); });
        EXPECT_THAT(error, HasSubstr(c.names)) << c.text;
        EXPECT_THAT(error, HasSubstr("a string of the form 'key=value,key=value'")) << c.text;
    }
}

TEST(SolutionText, MatchesAnOutsideZlibAndBase64) {
    // Texts made with Python: base64.b64encode(zlib.compress(struct.pack('<Q...', ...))).
    const struct {
        // The serialized data is the item count followed by the items, 8 bytes each: {1, 2} is
        // three words, 1 less than the list of three that follows it. The empty list still has its
        // count word.
        std::vector<std::uint64_t> items;
        const char* text;
    } cases[] = {
        {{}, "eJxjYIAAAAAIAAE="},
        {{1, 2}, "eJxjYoAARijNBKUBAGgABg=="},
        {{3, 1, 2}, "eJxjZoAAZijNCKWZoDQAAOgACg=="},
        {{1, 2, 3, 4, 5}, "eJxjZYAARijNBKWZoTQLlGaF0gACOAAV"},  // 24 bytes, no padding
        {{18446744073709551615u, 0}, "eJxjYoCA/1AA5TIAAGPkB/s="},
    };
    // The written text must match byte for byte, not just decode to the same list, so the
    // compression settings count as well as the layout.
    for (const auto& c : cases) {
        EXPECT_EQ(solution_to_text(Solution{c.items}), c.text);
        EXPECT_EQ(solution_from_text(c.text), Solution{c.items});
    }
    Solution many;
    // 10007 is prime, so the 5000 values are distinct and out of order: 0, 7919, 5831 and so on.
    // The list is 40008 bytes serialized, far longer than the table's cases, and its order must
    // survive.
    for (std::uint64_t i = 0; i < 5000; ++i) many.items.push_back(i * 7919 % 10007);
    EXPECT_EQ(solution_from_text(solution_to_text(many)), many);
}

// Takes three bytes at a time into a 24-bit group and cuts that into four 6-bit digits. Missing
// bytes of the last group count as zero, which leaves the unused bits zero as the decoder demands.
std::string base64(const std::string& bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t g = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            g = g << 8 | (i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // With r bytes left, r + 1 digits carry data and the rest is padding. The single byte
            // 0x4d gives the group 0x4d0000, hence the digits 19 and 16 and the text TQ==.
            text += k <= bytes.size() - i ? alphabet[g >> (18 - 6 * k) & 63] : '=';
        }
    }
    return text;
}

std::string zlib(const std::string& bytes) {
    // size goes in as the room available, the worst case for this input, and compress changes it
    // to the length really written, which packed is then cut to.
    uLongf size = compressBound(bytes.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    packed.resize(size);
    return packed;
}

// The layers built here from the outside libraries' rules.
std::string wrap(const std::string& bytes) { return base64(zlib(bytes)); }

// Lowest byte first whatever the machine's own byte order: 3 becomes 03 and then seven zero bytes.
std::string u64_le(std::uint64_t v) {
    std::string bytes;
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>(v >> (8 * k));
    return bytes;
}

TEST(SolutionText, WrongShapesNameTheLayerThatFailed) {
    // The first rows are this text with one fault put in. Its last digit before the padding is g,
    // 32, whose low four bits are zero; h, 33, sets one of those unused bits and must be refused.
    // The first 16 characters are whole Base64 groups, so that row passes the Base64 layer and
    // fails in zlib. The count of 0xFFFFFFFFFFFFFFFF would wrap if multiplied by 8, so it must be
    // caught without relying on that product.
    const std::string good = "eJxjYoAARijNBKUBAGgABg==";  // [1, 2]
    const struct {
        std::string text;
        const char* names;
    } cases[] = {
        {"eJxjYoAARijNBKUBAGgABg=", "not a multiple of 4"},
        {"eJxjYoAARijNBKUBAGgA!g==", "'!' at position 20 is not a Base64 character"},
        {"eJxjYoAARijN\nKUBAGgABg==", "the byte 0x0a at position 12"},
        {"eJxjYoAARijNBKUBAGgABh==", "non-zero bits"},
        {"eJ=jYoAARijNBKUBAGgABg==", "'=' at position 2"},
        // A last group of one digit carries no whole byte: Base64 pads with two '=' at most.
        {"eJxjZYAARijNBKWZoTQLlGaF0gACOAAVA===", "'=' at position 33"},
        {"aGVsbG8gd29ybGQ=", "the zlib data is corrupt"},
        {good.substr(0, 16), "ends before the end of its compressed stream"},
        {"", "ends before the end of its compressed stream"},
        {base64(zlib(u64_le(0)) + "tail"), "4 bytes follow the end of the zlib stream"},
        {wrap(""), "holds 0 bytes, too few for the 8-byte item count"},
        {wrap(u64_le(3) + u64_le(1) + u64_le(2)), "claims 3 items but the data holds 2"},
        {wrap(u64_le(0xFFFFFFFFFFFFFFFF) + u64_le(1)), "claims 18446744073709551615 items"},
        {wrap(u64_le(1) + u64_le(1) + "xyz"), "3 bytes follow the last of the 1 items"},
        {wrap(std::string(solution_text_max_bytes + 1, '\0')), "more than 64 MiB"},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { solution_from_text(c.text); });
        // A failure prints the start of the text alone, since the row above the size limit is very
        // long.
        EXPECT_THAT(error, HasSubstr(c.names)) << c.text.substr(0, 40);
        EXPECT_THAT(error, HasSubstr("expected a Base64-encoded, zlib-compressed, "
                                     "binary-serialized Solution: "));
    }
}

TEST(SolutionText, AcceptsDataUpToTheLimit) {
    // The count word takes 8 bytes of the limit, so this many items fill it exactly: 64 MiB gives
    // 8388607 items. One byte more is refused in the table above.
    const std::uint64_t count = solution_text_max_bytes / 8 - 1;
    const Solution solution = solution_from_text(wrap(u64_le(count) + std::string(8 * count, '\0')));
    EXPECT_EQ(solution.items.size(), count);
}

// A zlib stream of `mebibytes` MiB of zeros made from one compressed MiB: a full flush leaves
// it byte-aligned with an empty window, so the same bytes can follow again and again.
std::string zero_bomb(std::size_t mebibytes) {
    const std::string zeros(std::size_t{1} << 20, '\0');
    std::string first(compressBound(zeros.size()), '\0');
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = zeros.size();
    z.next_out = reinterpret_cast<Bytef*>(first.data());
    z.avail_out = first.size();
    // The flush writes out all pending input without ending the stream, so first has a header but
    // no final block and no checksum.
    deflate(&z, Z_FULL_FLUSH);
    first.resize(first.size() - z.avail_out);
    deflateEnd(&z);

    const uLong adler_mib = adler32(1, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
    uLong adler = adler_mib;
    std::string stream = first;  // the 2-byte header and the first MiB
    for (std::size_t i = 1; i < mebibytes; ++i) {
        // Copies from position 2 onward, because a second zlib header inside the stream would be
        // read as compressed data.
        stream.append(first, 2);
        // Derives the checksum of the longer run from the two partial ones, so the zeros need not
        // be gone through again for each MiB.
        adler = adler32_combine(adler, adler_mib, zeros.size());
    }
    // The s suffix keeps the zero byte, which a plain literal would lose as its terminator.
    stream += "\x03\x00"s;  // an empty final block
    // The zlib trailer holds the checksum with its highest byte first, unlike the little-endian
    // words of the Solution itself.
    for (int shift = 24; shift >= 0; shift -= 8) stream += static_cast<char>(adler >> shift);
    return stream;
}

TEST(SolutionText, RefusesADecompressionBombWithoutInflatingIt) {
    // 2 MiB of zeros: a count of 0 and then 2097152 - 8 stray bytes.
    EXPECT_THAT(refusal([&] { solution_from_text(base64(zero_bomb(2))); }),
                HasSubstr("2097144 bytes follow the last of the 0 items"));
    // 4 GiB: refused at the limit, long before the whole of it would be inflated.
    EXPECT_THAT(refusal([&] { solution_from_text(base64(zero_bomb(4096))); }),
                HasSubstr("the data decompresses to more than 64 MiB, the limit for a Solution"));
}

TEST(SeedHex, MapsBytesInOrderAndReadsEitherCase) {
    Seed seed;
    // The bytes run from 0x01 to 0xf9 in steps of 8 and are all different, so a swapped or
    // reversed byte would show.
    for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i * 8 + 1);
    const std::string hex = "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9";
    EXPECT_EQ(kaz_challenges::knapsack::seed_to_hex(seed), hex);
    EXPECT_EQ(kaz_challenges::knapsack::seed_from_hex(hex), seed);
    EXPECT_EQ(kaz_challenges::knapsack::seed_from_hex(
                  "0109111921293139414951596169717981899199A1A9B1B9C1C9D1D9E1E9F1F9"),
              seed);
    // One digit short, one too many, a non-hex letter, a leading space at the right length, and
    // nothing at all.
    for (const std::string& bad : {hex.substr(1), hex + "0", "g" + hex.substr(1),
                                  " " + hex.substr(1), std::string()}) {
        EXPECT_EQ(kaz_challenges::knapsack::seed_from_hex(bad), std::nullopt) << bad;
    }
}

}  // namespace
