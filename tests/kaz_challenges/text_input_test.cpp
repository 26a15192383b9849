/*
 * Feeds TextInput descriptors of in-memory files, plain and gzip-compressed, and compares the text
 * it hands out, the errors it throws and the bytes its tap sees with what went in. gzip builds the
 * compressed bytes, file_of puts them behind a descriptor and read_all drains the reader. The
 * inputs that must be accepted are read at chunk sizes from one byte to more than the whole file.
 * The tests own the descriptors and close them after the reader's last use.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <string>

#include "kaz_challenges/text_input.hpp"

namespace {

using kaz_challenges::knapsack::CompressedInputError;
using kaz_challenges::knapsack::TextInput;

// `text` as one gzip member, as gzip(1) writes it.
std::string gzip(const std::string& text) {
    // Zeroed fields give zlib its default allocators. Adding 16 to MAX_WBITS (15) asks for a gzip
    // header and trailer in place of zlib's own.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is asked after deflateInit2, so it counts the gzip wrapper too and the single
    // deflate call with Z_FINISH has room to end the stream.
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A descriptor of a file in memory holding `bytes`, read from its start.
int file_of(const std::string& bytes) {
    const int fd = memfd_create("text", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The write left the offset at the end, where a reader would find nothing.
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    return fd;
}

std::string read_all(TextInput& input) {
    std::string text;
    while (!input.at_end()) text += input.take();
    return text;
}

// Text of many lines, more than one read of the compressed side and of the text side.
std::string long_text() {
    std::string text;
    // A line ends at each multiple of 17. The product stays below 317 million, so it fits an int;
    // for i = 13, 102947 % 100003 gives 2944.
    for (int i = 0; i < 40000; ++i)
        text += std::to_string(i * 7919 % 100003) + (i % 17 ? " " : "\n");
    return text;
}

TEST(TextInput, ReadsGzipDataAsTheTextItInflatesTo) {
    const std::string text = long_text();
    const struct {
        const char* what;
        std::string file;
        std::string text;
    } cases[] = {
        {"one member", gzip(text), text},
        {"members one after another", gzip("first ") + gzip("") + gzip("second"), "first second"},
        {"a byte order mark inside", gzip("\xef\xbb\xbf{}"), "{}"},
        {"plain text", text, text},
        {"gzip's first byte alone", "\x1f", "\x1f"},
        {"gzip's first byte, then other text", "\x1fx", "\x1fx"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        // A chunk of 1 is smaller than gzip's two-byte mark; 1 << 20 is larger than any of these
        // files.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            const int fd = file_of(c.file);
            TextInput input(fd, chunk);
            EXPECT_EQ(read_all(input), c.text) << c.what << ", chunk " << chunk;
            close(fd);
        }
    }
}

TEST(TextInput, RefusesGzipDataThatDoesNotInflate) {
    const std::string whole = gzip(long_text());
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x55;
    // A gzip member ends in four bytes of CRC-32 and four of length, so size - 6 is the checksum's
    // third byte and the deflate data stays intact.
    std::string bad_trailer = whole;
    bad_trailer[whole.size() - 6] ^= 0x01;  // the CRC-32 of the text
    const struct {
        const char* what;
        std::string file;
        const char* says;
    } cases[] = {
        {"cut short", whole.substr(0, whole.size() / 2), "its gzip data is cut short"},
        {"header only", whole.substr(0, 10), "its gzip data is cut short"},
        {"a byte changed", flipped, "its gzip data is corrupt"},
        {"a wrong checksum", bad_trailer, "its gzip data is corrupt (incorrect data check)"},
        {"other bytes after it", whole + "\n", "its gzip data is followed by other bytes"},
        {"zeros after it", whole + std::string(512, '\0'),
         "its gzip data is followed by other bytes"},
        {"no deflate method", std::string("\x1f\x8b\x07\x00", 4) + std::string(20, 'x'),
         "its gzip data is corrupt (unknown compression method)"},
    };
    for (const auto& c : cases) {
        const int fd = file_of(c.file);
        // Stays as it is when nothing is thrown, so a failed check shows that the data was
        // accepted.
        std::string message = "(read whole)";
        try {
            TextInput input(fd, 4096);
            read_all(input);
        } catch (const CompressedInputError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.says), std::string::npos) << c.what << ": " << message;
        close(fd);
    }
}

// The tap sees the file's own bytes, compressed or not, and nothing read after the end: a file
// that grows once its end was seen does not change what was read or seen.
TEST(TextInput, TapSeesTheBytesOfTheFileUpToItsEnd) {
    const std::string text = long_text();
    for (const std::string& file : {text, gzip(text)}) {
        const int fd = file_of(file);
        std::string seen;
        TextInput input(
            fd, [&](std::string_view bytes) { seen += bytes; }, 1000);
        EXPECT_EQ(read_all(input), text);
        EXPECT_EQ(seen, file);
        const std::string more = "more";
        // pwrite leaves the descriptor's offset alone, so another read of the file would return
        // the added bytes.
        ASSERT_EQ(pwrite(fd, more.data(), more.size(), static_cast<off_t>(file.size())), 4);
        // Asks for a byte past the end, which gives the reader an occasion to read again.
        input.ensure(1);
        EXPECT_TRUE(input.at_end());
        EXPECT_EQ(seen, file);
        close(fd);
    }
}

}  // namespace
