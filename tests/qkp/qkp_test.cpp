/*
 * Tests the reader that turns quadratic knapsack text files into challenges. Two data files are
 * read and compared with known entries and published best values, and short made-up texts cover
 * refusals, the seed made from an instance's name and the detection of JSON. The reader takes a
 * whole string or a TextInput that delivers it in chunks, and both ways have to give the same
 * challenge.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kaz_challenges/qkp.hpp"
#include "refusal.hpp"

namespace {

using namespace kaz_challenges::knapsack;

// A file that cannot be opened gives an empty string and no error here; the reader then refuses it
// as empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Joined by the compiler, so the macro has to expand to a string literal.
const std::string data_dir = KAZ_TEST_DATA_DIR "/qkp/";

// A published best selection, as 0/1 per item after a "BLB:<value>" line.
std::pair<Solution, std::uint32_t> best_known(const std::string& name) {
    std::istringstream in(read_file(data_dir + name + ".sol"));
    std::string blb;
    in >> blb;
    Solution s;
    int bit;
    // The index counts the zeros too, so "0 1 1" selects items 1 and 2. Reading stops at the end
    // of the text or at the first entry that is not a number.
    for (std::uint64_t i = 0; in >> bit; ++i)
        if (bit == 1) s.items.push_back(i);
    // Skips the four characters "BLB:". The value has to follow without a space, as the extraction
    // above stops at white space.
    return {s, static_cast<std::uint32_t>(std::stoul(blb.substr(4)))};
}

TEST(QkpReader, ReadsTheLayoutIntoASymmetricChallenge) {
    QkpInstance q = qkp_from_text(read_file(data_dir + "jeu_100_25_1.txt"));
    const Challenge& c = q.challenge;
    // The name comes from the first line of the text and differs from the file name; the seed is
    // made from it.
    EXPECT_EQ(q.name, "r_100_25_1");
    EXPECT_EQ(c.num_items, 100u);
    EXPECT_EQ(c.max_weight, 669u);
    ASSERT_EQ(c.weights.size(), 100u);
    EXPECT_EQ(c.weights[0], 28u);
    EXPECT_EQ(c.weights[99], 14u);
    EXPECT_EQ(c.values[3], 57u);
    // Row 1 of the triangle starts at column 2: its fourth entry is items 1 and 5 (0-based 0, 4).
    EXPECT_EQ(c.interaction_values.row(0)[4], 5);
    EXPECT_EQ(c.interaction_values.row(4)[0], 5);
    for (std::uint64_t i = 0; i < c.num_items; ++i) {
        EXPECT_EQ(c.interaction_values.row(i)[i], 0);
        // Visiting only j below i covers each pair once; the diagonal is checked separately above.
        for (std::uint64_t j = 0; j < i; ++j)
            ASSERT_EQ(c.interaction_values.row(i)[j], c.interaction_values.row(j)[i]);
    }
    EXPECT_EQ(c.seed, *seed_from_hex(
                          "acf9ec0c9b9274701132caf58cef8165284518d2bbd267a48fc45909f06bd0d6"));
}

TEST(QkpReader, SkipsAByteOrderMarkAndReadsInAnyChunks) {
    const std::string text = read_file(data_dir + "jeu_100_25_1.txt");
    const QkpInstance plain = qkp_from_text(text);
    const std::string marked = "\xef\xbb\xbf" + text;
    // Chunks of one byte split the three-byte mark over several reads, chunks of three deliver it
    // alone, and chunks of 1000 bring it together with the text.
    for (const std::size_t chunk : {1, 3, 1000}) {
        TextInput input(marked, chunk);
        const QkpInstance q = qkp_from_text(input);
        EXPECT_EQ(q.name, "r_100_25_1");
        EXPECT_EQ(q.challenge, plain.challenge);
    }
}

TEST(QkpReader, PublishedBestSelectionsEvaluateToTheirPublishedValues) {
    for (const char* name : {"jeu_100_25_1", "jeu_100_75_2"}) {
        QkpInstance q = qkp_from_text(read_file(data_dir + std::string(name) + ".txt"));
        auto [solution, value] = best_known(name);
        // Sums over the whole selection, so a profit or an interaction read into the wrong place
        // would most likely miss the published value.
        Evaluation e = q.challenge.evaluate_total_value(solution);
        EXPECT_EQ(e.error, "") << name;
        EXPECT_EQ(e.value, value) << name;
    }
}

TEST(QkpReader, MalformedFilesSayWhatIsWrong) {
    struct Case {
        // A std::string and not a pointer, because one case consists of zero bytes that would end
        // a C string at once. In the ELF case the literal is split after \x7f, since the E would
        // otherwise be read as another hex digit.
        std::string text;
        const char* message_part;
    } cases[] = {
        {"", "empty"},
        {"name\n", "ends before the number of items"},
        {"name\nx\n", "the number of items is 'x'"},
        {"name\n2\n1 2\n3\n\n0\n", "ends before the capacity"},
        {"name\n2\n1 -2\n3\n\n0\n10\n1 1\n", "a linear profit is '-2'"},
        {"name\n2\n1 2\n3\n\n1\n10\n1 1\n", "constraint type must be 0"},
        {"name\n2\n1 2\n3\n\n0\n10\n1 0\n", "a weight is '0'"},
        {"name\n60000\n1\n", "ends before a linear profit"},
        {"\x7f" "ELF\x02\x01", "its name holds the byte 0x7f"},
        {std::string(300, 'n') + "\n1\n", "its name is longer than 256 bytes"},
        {std::string(300, '\0'), "its name holds the byte 0x00"},
        {"name\n1\n" + std::string(300, '9') + "\n", "a linear profit is '9999"},
    };
    for (const Case& c : cases) {
        const std::string message = kaz_test::refusal([&] { qkp_from_text(c.text); });
        // Only a part is looked for, so the rest of the wording can change without breaking the
        // test.
        EXPECT_NE(message.find(c.message_part), std::string::npos) << c.text << ": " << message;
    }
}

// The four SplitMix64 words from the 64-bit FNV-1a hash of the name, each little-endian;
// worked out apart from this code, in Python.
TEST(QkpReader, SeedIsTheExpandedHashOfTheName) {
    const struct {
        const char* name;
        const char* seed;
    } cases[] = {
        // FNV-1a of "" is the offset basis 0xcbf29ce484222325.
        {"", "30ffa46b017c81c31693bcc0acda0c101b1bf6ec69a5c354721c65240792652c"},
        {"r_100_25_1", "acf9ec0c9b9274701132caf58cef8165284518d2bbd267a48fc45909f06bd0d6"},
        {"r_100_75_2", "506be303048cd8df32c48945260996578fcce2871eb886ffa4cd7570c1e8024f"},
    };
    // The seed depends on the name alone, so instances that share a name also share a seed.
    for (const auto& c : cases) EXPECT_EQ(qkp_seed(c.name), *seed_from_hex(c.seed)) << c.name;
}

TEST(QkpReader, DetectionSeesJson) {
    const struct {
        const char* text;
        bool json;
    } cases[] = {
        {"  \n{\"seed\": 1}", true},
        {"\xef\xbb\xbf{\"seed\": 1}", true},  // after a byte order mark
        {"r_100_25_1\n100\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A new input for each text, so that no read position carries over from the case before.
        TextInput input(c.text);
        // White space and a byte order mark before the brace do not hide it, and an empty text
        // does not count as JSON.
        EXPECT_EQ(looks_like_json(input), c.json) << c.text;
    }
}

}  // namespace
