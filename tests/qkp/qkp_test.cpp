/*
 * Checks the reader of quadratic knapsack text files: the layout, the byte order mark, reading in
 * pieces, refusals, the seed made from the name, and telling such a file from JSON. The helpers
 * load instances, selections and tables from disk, and the tests compare what the reader builds
 * with literal values or with the published files. Small samples come from the test data folder as
 * plain text, while the shipped sets are compressed and go to the reader through a file
 * descriptor. Published selections are evaluated by the challenge itself, so a misread profit,
 * weight or capacity can show up as a wrong total.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "kaz_challenges/qkp.hpp"
#include "refusal.hpp"

namespace {

using namespace kaz_challenges::knapsack;
using namespace std::string_literals;

// A file that cannot be opened yields an empty string, not an error here. A missing solution then
// throws in read_solution, where substr(4) lies beyond the empty first word, and a missing table
// comes back without rows.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string data_dir = KAZ_TEST_DATA_DIR "/qkp/";

// A published best selection, as 0/1 per item after a "BLB:<value>" line.
std::pair<Solution, std::uint32_t> read_solution(const std::string& path) {
    std::istringstream in(read_file(path));
    std::string blb;
    in >> blb;
    Solution s;
    int bit;
    // The index advances on every number and not just on the ones, so "0 1 1" gives items 1 and 2.
    // Reading stops at the end of the text or at the first word that is not an integer.
    for (std::uint64_t i = 0; in >> bit; ++i)
        if (bit == 1) s.items.push_back(i);
    // Dropping four characters removes "BLB:", so "BLB:1234" gives 1234. The value must follow the
    // colon without a space, or stoul gets no digits and throws.
    return {s, static_cast<std::uint32_t>(std::stoul(blb.substr(4)))};
}

std::pair<Solution, std::uint32_t> best_known(const std::string& name) {
    return read_solution(data_dir + name + ".sol");
}

// The rows of a CSV table with a header line, each as column name -> text.
std::map<std::string, std::map<std::string, std::string>> read_table(const std::string& path) {
    std::istringstream in(read_file(path));
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out;
        std::istringstream cells(line);
        // An empty cell in the middle of a line is kept, but one after a final comma is not:
        // "a,,b" gives three cells and "a," only one. Quotes have no special meaning.
        for (std::string cell; std::getline(cells, cell, ',');) out.push_back(cell);
        return out;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = fields(line);
    std::map<std::string, std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = fields(line);
        // The first column is the key. A blank line has no cells, so at(0) throws, as does
        // header.at for a row longer than the header; a shorter row merely lacks its last columns.
        auto& row = rows[cells.at(0)];
        for (std::size_t i = 0; i < cells.size(); ++i) row[header.at(i)] = cells[i];
    }
    return rows;
}

QkpInstance read_instance_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // An ASSERT macro returns without a value, which this function's return type does not allow,
    // so a failed open is recorded and the reading goes on.
    EXPECT_GE(fd, 0) << path;
    TextInput input(fd);
    QkpInstance q = qkp_from_text(input);
    ::close(fd);
    return q;
}

TEST(QkpReader, ReadsTheLayoutIntoASymmetricChallenge) {
    QkpInstance q = qkp_from_text(read_file(data_dir + "jeu_100_25_1.txt"));
    const Challenge& c = q.challenge;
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
    // The diagonal must be zero, and taking only j below i compares each pair of mirrored entries
    // once.
    for (std::uint64_t i = 0; i < c.num_items; ++i) {
        EXPECT_EQ(c.interaction_values.row(i)[i], 0);
        for (std::uint64_t j = 0; j < i; ++j)
            ASSERT_EQ(c.interaction_values.row(i)[j], c.interaction_values.row(j)[i]);
    }
    // The file gives no seed to compare with; this is the one expected for the same name in
    // SeedIsTheExpandedHashOfTheName.
    EXPECT_EQ(c.seed, *seed_from_hex(
                          "acf9ec0c9b9274701132caf58cef8165284518d2bbd267a48fc45909f06bd0d6"));
}

TEST(QkpReader, SkipsAByteOrderMarkAndReadsInAnyChunks) {
    const std::string text = read_file(data_dir + "jeu_100_25_1.txt");
    const QkpInstance plain = qkp_from_text(text);
    const std::string marked = "\xef\xbb\xbf" + text;
    // Pieces of one byte split the three-byte mark itself, and pieces of three end exactly behind
    // it.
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
        Evaluation e = q.challenge.evaluate_total_value(solution);
        EXPECT_EQ(e.error, "") << name;
        EXPECT_EQ(e.value, value) << name;
    }
}

// The instances the project ships, compressed as they are: each read whole, its size and
// capacity those of its table, and its published best selection worth the table's value.
TEST(QkpReader, ShippedInstancesAgreeWithTheirTablesAndSolutions) {
    namespace fs = std::filesystem;
    const fs::path root = KAZ_QKP_DATA_DIR;
    const struct {
        const char* folder;
        const char* table;
        const char* solutions;
        std::size_t files;
    } sets[] = {
        {"standard-qkp", "standard-qkp_best_known.csv", "standard-qkp", 98},
        {"groupII-n1000", "groupII_best_known.csv", "groupII", 8},
    };
    for (const auto& set : sets) {
        const auto table = read_table(root / "tables" / set.table);
        std::size_t files = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(root / set.folder)) {
            ++files;
            // Two extensions come off, one per stem(): "a.txt.gz" becomes "a.txt", then "a". The
            // result is both the table key and the solution's file name, and the next check
            // rejects files with other endings.
            const std::string name = entry.path().stem().stem().string();
            ASSERT_EQ(entry.path().filename(), name + ".txt.gz");
            const QkpInstance q = read_instance_file(entry.path());
            const auto row = table.find(name);
            // This has to stop the test, since the lines below dereference row.
            ASSERT_NE(row, table.end()) << name;
            EXPECT_EQ(row->second.at("instance_file_shipped"), "yes") << name;
            EXPECT_EQ(std::to_string(q.challenge.num_items), row->second.at("n")) << name;
            EXPECT_EQ(std::to_string(q.challenge.max_weight), row->second.at("capacity")) << name;
            const fs::path solution = root / "solutions" / set.solutions / (name + ".sol");
            if (!fs::exists(solution)) continue;  // jeu_300_25_3 has none
            const auto [items, value] = read_solution(solution);
            const Evaluation e = q.challenge.evaluate_total_value(items);
            EXPECT_EQ(e.error, "") << name;
            EXPECT_EQ(e.value, value) << name;
            // With the check above, three figures must agree: the evaluated total, the solution
            // file's own value and the table's.
            EXPECT_EQ(std::to_string(value), row->second.at("best_known")) << name;
        }
        // Without the count, an empty or incomplete folder would pass, because the loop checks
        // only the files it finds.
        EXPECT_EQ(files, set.files) << set.folder;
    }
}

TEST(QkpReader, MalformedFilesSayWhatIsWrong) {
    struct Case {
        // A std::string can carry zero bytes, which some cases need. Byte positions in the
        // messages count from 0: the text up to the weight line "3" takes 17 bytes, so an escape
        // byte right after it is byte 17, and a blank line plus "Density" and its line end bring
        // the zero byte to 26.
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
        {"name\n1\n5\n\n0\n10\n3\n\nDensity\n"s + '\0', "byte 26 is the byte 0x00"},
        {"name\n1\n5\n\n0\n10\n3\n\x1b[2J", "after the weights, byte 17 is the byte 0x1b"},
        {"name\n1\n5\n\n0\n10\n3\n" + std::string(70000, 'c'),
         "more than 65536 bytes follow the weights"},
    };
    // Only a part of each message is compared, so its remaining wording may change without
    // breaking the test.
    for (const Case& c : cases) {
        const std::string message = kaz_test::refusal([&] { qkp_from_text(c.text); });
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
    for (const auto& c : cases) EXPECT_EQ(qkp_seed(c.name), *seed_from_hex(c.seed)) << c.name;
}

TEST(QkpReader, DetectionSeesJson) {
    // White space or a byte order mark before the brace must not hide it, while a name line and an
    // empty input both count as not JSON.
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
        TextInput input(c.text);
        EXPECT_EQ(looks_like_json(input), c.json) << c.text;
    }
}

}  // namespace
