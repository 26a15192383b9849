/*
 * Checks how knapsack challenges and solution data are read from JSON and written back. Correct
 * records make a round trip and are compared both with the original struct and with what
 * nlohmann::json makes of the same document, so a mistake shared by reader and writer still shows.
 * Faulty texts go through two helpers: syntax_error() for text that is not JSON, where the byte
 * position is checked, and refusal() for input the record does not accept, where the field and the
 * reason are checked. Many texts are read again through TextInput in chunks of different sizes,
 * since neither the result nor the position may depend on where a chunk ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_challenges/text_input.hpp"
#include "refusal.hpp"

namespace {

using kaz_challenges::knapsack::Challenge;
using kaz_challenges::knapsack::challenge_from_json;
using kaz_challenges::knapsack::challenge_to_json;
using kaz_challenges::knapsack::generate_instance;
using kaz_challenges::knapsack::JsonSyntaxError;
using kaz_challenges::knapsack::Seed;
using kaz_challenges::knapsack::Solution;
using kaz_challenges::knapsack::SolutionData;
using kaz_challenges::knapsack::solution_data_from_json;
using kaz_challenges::knapsack::solution_data_to_json;
using kaz_challenges::knapsack::TextInput;
using kaz_test::refusal;
using nlohmann::json;
using testing::HasSubstr;
using namespace std::string_literals;

// The numbers sit on the edges of their types: 4294967295 is the largest unsigned 32-bit value,
// -2147483648 and 2147483647 are the signed 32-bit extremes. The matrix is not symmetric, so
// swapped rows and columns would show. The refusal cases below change one field of this text at a
// time, so it must itself stay a valid challenge.
const char* const two_items = R"({
    "seed": "ff00000000000000000000000000000000000000000000000000000000000001",
    "num_items": 2, "max_weight": 4294967295,
    "weights": [3, 5], "values": [0, 7],
    "interaction_values": [[0, -2147483648], [2147483647, 0]]})";

// The same record as two_items, built without the reader. Seed bytes 0 and 31 are the first and
// last pairs of hex digits, ff and 01, so a seed read back to front would not compare equal.
// Change both together.
Challenge two_items_challenge() {
    Challenge c;
    c.seed[0] = 0xff;
    c.seed[31] = 0x01;
    c.num_items = 2;
    c.max_weight = 4294967295;
    c.weights = {3, 5};
    c.values = {0, 7};
    c.interaction_values = {{0, -2147483648}, {2147483647, 0}};
    return c;
}

// The seed is fixed, with byte 5 alone non-zero, so callers vary just the number of items and the
// density.
Challenge generated(std::uint64_t n, std::uint32_t density) {
    Seed seed{};
    seed[5] = 9;
    return generate_instance(seed, {n, density});
}

// The message of the JsonSyntaxError that `read` throws, or "(no syntax error)".
std::string syntax_error(const std::function<void()>& read) {
    // Other exception types are let through and fail the test, so a refusal of well-formed JSON is
    // not mistaken for a syntax error.
    try {
        read();
    } catch (const JsonSyntaxError& error) {
        return error.what();
    }
    // A text without any of the expected fragments, so input that is wrongly accepted fails the
    // caller's HasSubstr with a readable message.
    return "(no syntax error)";
}

// Reader and writer are first checked apart against the fixed pair above, then together on
// generated instances.
TEST(ChallengeJson, ReadsAndWritesTheNamedFields) {
    const Challenge expected = two_items_challenge();
    EXPECT_EQ(challenge_from_json(two_items), expected);
    // Written as a general JSON library writes the same document: keys sorted, no spaces.
    EXPECT_EQ(challenge_to_json(expected), json::parse(two_items).dump());

    // 0 gives empty lists and an empty matrix, 1 a single entry without commas, 40 an ordinary
    // instance.
    for (const std::uint64_t n : {0, 1, 40}) {
        const Challenge c = generated(n, 30);
        const std::string text = challenge_to_json(c);
        EXPECT_EQ(challenge_from_json(text), c) << n;
        // An explicit array, because a default json is null: with n = 0 nothing is pushed, and the
        // document would hold null instead of [].
        json rows = json::array();
        for (std::size_t i = 0; i < c.interaction_values.size(); ++i) {
            const std::span<const std::int32_t> row = c.interaction_values.row(i);
            rows.push_back(std::vector<std::int32_t>(row.begin(), row.end()));
        }
        // The order of the fields here does not matter. nlohmann::json keeps object keys sorted,
        // so dump() begins with interaction_values and ends with weights, and the writer has to
        // match that byte for byte.
        const json document = {{"seed", kaz_challenges::knapsack::seed_to_hex(c.seed)},
                               {"num_items", c.num_items},
                               {"max_weight", c.max_weight},
                               {"weights", c.weights},
                               {"values", c.values},
                               {"interaction_values", rows}};
        EXPECT_EQ(text, document.dump()) << n;
    }
}

TEST(ChallengeJson, WritesToAFileDescriptorWithANewline) {
    const Challenge c = generated(50, 25);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    kaz_challenges::knapsack::write_challenge_json(c, fileno(file));
    // Writing left the offset of the descriptor behind the text. Without going back, the reader
    // would start at the end and find an empty document.
    ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
    TextInput input(fileno(file));
    EXPECT_EQ(challenge_from_json(input), c);
    std::fclose(file);

    // The descriptor is open until the close below, but write() on it fails, and that failure has
    // to reach the caller as a std::system_error instead of being lost.
    const int closed = ::open("/dev/null", O_RDONLY);  // read-only: every write fails
    EXPECT_THROW(kaz_challenges::knapsack::write_challenge_json(c, closed), std::system_error);
    ::close(closed);
}

// Fields in any order, any spacing, any size of the chunks the text arrives in: the same record.
TEST(ChallengeJson, ReadsTheSameRecordHoweverTheTextIsLaidOut) {
    const Challenge c = generated(70, 40);
    const std::string compact = challenge_to_json(c);
    std::string spaced;
    // Adding a space after each comma cannot change a value: the strings in this document are the
    // keys and the hexadecimal seed, which contain no comma.
    for (const char ch : compact) spaced += ch == ',' ? std::string(", ") : std::string(1, ch);
    // num_items ahead of the matrix, which then is laid out before its first row is read.
    std::string items_first = compact;
    // Must agree with the 70 items generated above. If the text were not found, erase() would get
    // npos as its position and throw std::out_of_range.
    const std::string items = ",\"num_items\":70";
    items_first.erase(items_first.find(items), items.size());
    // The comma moves from the front of the field to its end, so the text now starts
    // {"num_items":70,"interaction_values": and is still valid JSON.
    items_first.insert(1, items.substr(1) + ",");
    // The last two layouts put a UTF-8 byte order mark before the text, and white space around it.
    const std::string layouts[] = {compact, spaced, json::parse(compact).dump(2), items_first,
                                   "\xef\xbb\xbf" + compact, " \n\t" + compact + "\n\n"};
    for (const std::string& text : layouts) {
        // A chunk of 1 puts a boundary inside every token longer than a byte; the odd sizes move
        // it through numbers, keys and the seed. Even 4096 does not hold the whole text, since
        // 4900 matrix entries with their separators take more than 9000 bytes.
        for (const std::size_t chunk : {1, 2, 3, 7, 61, 4096}) {
            TextInput input(text, chunk);
            EXPECT_EQ(challenge_from_json(input), c) << "chunk " << chunk << ": " << text.substr(0, 60);
        }
    }
}

// Entries of every width from 1 to 11 characters, signs and extremes, in rows long enough to be
// taken many bytes at a time, read back entry for entry as a general JSON parser reads them.
TEST(ChallengeJson, ReadsNumbersOfEveryWidth) {
    // Exactly 16 entries, because both indexings below yield 0 to 15.
    const std::int32_t widths[] = {0, 7, -3, 42, 123, -45, 4567, 98765, 123456, 9999999, -999999,
                                   10000000, 2147483647, -2147483648, 1000000, 10};
    constexpr std::size_t n = 37;
    Challenge c = generated(n, 50);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::int32_t& entry : c.interaction_values.row(i)) {
            // A linear congruential generator modulo 2^32, the same on each run. The top four bits
            // choose the entry, as the low bits of such a generator repeat after a few steps. From
            // state 1 the first step gives 1015568748, whose top four bits are 3, so the first
            // entry is 42.
            state = state * 1664525u + 1013904223u;
            entry = widths[state >> 28];
        }
        // 7 and 16 have no common factor, so the 37 weights go through all 16 widths. The mask
        // clears the sign bit to keep weights in the non-negative signed range: for i = 14 the
        // index is 98 % 16 = 2, and -3 becomes 2147483645.
        c.weights[i] = static_cast<std::uint32_t>(widths[(i * 7) % 16]) & 0x7fffffffu;
    }
    const std::string text = challenge_to_json(c);
    const json document = json::parse(text);
    for (const std::size_t chunk : {1, 16, 4096}) {
        TextInput input(text, chunk);
        const Challenge read = challenge_from_json(input);
        ASSERT_EQ(read, c) << "chunk " << chunk;
        // Comparing with c alone would miss an error that the writer makes and the reader undoes;
        // the general parser's view of the same text would not agree with it.
        for (std::size_t i = 0; i < n; ++i) {
            const std::span<const std::int32_t> row = read.interaction_values.row(i);
            EXPECT_EQ(std::vector<std::int32_t>(row.begin(), row.end()),
                      document["interaction_values"][i].get<std::vector<std::int32_t>>());
        }
    }
}

// Messages are checked by fragments that name the field and what was found or expected, so the
// wording between them may change.
TEST(ChallengeJson, WrongShapesSayWhatWasExpected) {
    // A key that is not there yet is added, which is how the unknown field gets in. Braced values
    // such as json{3, -5} or json{{0, 0}, {0, 0}} become arrays; nlohmann::json makes an object
    // only of pairs that start with a string.
    const auto with = [](const char* key, json value) {
        json j = json::parse(two_items);
        j[key] = std::move(value);
        return j.dump();
    };
    json without_values = json::parse(two_items);
    without_values.erase("values");
    // The 2 by 2 matrix agrees with itself and comes before num_items, so the mismatch can show
    // only once the 3 is known. Both lists have 3 entries, which leaves the matrix as the one
    // fault.
    const std::string rows_first = R"({"interaction_values": [[0, 1], [1, 0]], "num_items": 3,
        "seed": "ff00000000000000000000000000000000000000000000000000000000000001",
        "max_weight": 1, "weights": [1, 1, 1], "values": [1, 1, 1]})";
    // The byte named for an overlong string is the first one past the limit: {"seed": " takes
    // bytes 0 to 9, 4096 characters fill 10 to 4105, so 4106 is refused; for the key, 2 + 4096
    // gives 4098. A billion items need 10^9 * 10^9 * 4 bytes of matrix. Duplicate fields are
    // written as raw text because a json object cannot hold a key twice.
    const struct {
        std::string input;
        std::vector<const char*> says;
    } cases[] = {
        {"[]", {"invalid type: array, expected struct Challenge"}},
        {"\"text\"", {"invalid type: string \"text\", expected struct Challenge"}},
        {with("size", 3), {"unknown field `size`", "field identifier", "struct Challenge"}},
        {without_values.dump(), {"missing field `values` of struct Challenge"}},
        {with("seed", "ff"), {"field `seed`", "64 hexadecimal digits"}},
        {with("seed", std::string(4000, 'f')), {"field `seed`", "64 hexadecimal digits"}},
        {with("seed", 5), {"field `seed`", "number 5"}},
        // Refused where they pass what any field takes, not held whole: an endless one would
        // take all memory.
        {"{\"seed\": \"" + std::string(100000, 'f'),
         {"invalid value at byte 4106: a string longer than 4096 bytes, which no field of "
          "struct Challenge takes"}},
        {"{\"" + std::string(100000, 'k') + "\": 1}", {"at byte 4098: a string longer than 4096"}},
        {"{\"seed\": \"" + std::string(5000, '\\'), {"a string longer than 4096 bytes"}},
        {with("seed", json::array()), {"field `seed` of struct Challenge: array", "64 hexadecimal digits"}},
        {with("num_items", -1), {"field `num_items`", "unsigned 64-bit integer"}},
        {with("num_items", 2.0), {"field `num_items`", "number 2.0"}},
        {with("num_items", json::object()), {"field `num_items` of struct Challenge: object"}},
        {R"({"num_items": 0e400})", {"a number too large for any field of struct Challenge"}},
        {with("max_weight", 4294967296), {"field `max_weight`", "unsigned 32-bit integer"}},
        {with("weights", json{3, -5}), {"field `weights[1]`", "number -5"}},
        {with("weights", "3,5"), {"field `weights`", "an array of unsigned 32-bit integers"}},
        {with("values", json{0, true}), {"field `values[1]`", "boolean true"}},
        {with("values", json{0, json{1}}), {"field `values[1]` of struct Challenge: array", "unsigned 32-bit integer"}},
        {with("interaction_values", json{{0, 2147483648}, {0, 0}}),
         {"field `interaction_values[0][1]`", "signed 32-bit integer"}},
        {with("interaction_values", json{{0, 0}, {0, 2.5}}),
         {"field `interaction_values[1][1]`", "number 2.5"}},
        {with("interaction_values", json{{0, 0}, {0, nullptr}}),
         {"field `interaction_values[1][1]` of struct Challenge: null"}},
        {with("interaction_values", json{0, 0}), {"field `interaction_values[0]`", "an array"}},
        {with("interaction_values", 0), {"field `interaction_values`", "an array of rows"}},
        {with("values", json{0}), {"`values` has 1 entries but `num_items` is 2"}},
        {with("weights", json{1, 2, 3}), {"`weights` has 3 entries"}},
        {with("interaction_values", json{{0, 0}}), {"`interaction_values` has 1 entries"}},
        {with("interaction_values", json{{0, 0}, {0}}), {"`interaction_values[1]` has 1 entries"}},
        {with("interaction_values", json{{0, 0}, {0, 0, 0}}),
         {"`interaction_values[1]` has 3 entries"}},
        {with("interaction_values", json{{0, 0}, {0, 0}, {0, 0}}),
         {"`interaction_values` has 3 entries"}},
        {rows_first, {"`interaction_values` has 2 entries but `num_items` is 3"}},
        {R"({"max_weight": 1, "max_weight": 1})", {"duplicate field `max_weight` of struct Challenge"}},
        {with("num_items", 1000000000),
         {"field `num_items`", "1000000000 items are too many",
          "interaction matrix needs 4000000000000000000 bytes, more than the"}},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { challenge_from_json(c.input); });
        for (const char* part : c.says) EXPECT_THAT(error, HasSubstr(part)) << c.input;
    }
}

// A list of a million entries is longer than any challenge a machine can hold (its matrix
// alone would take 4 TB): refused once it passes the longest one here, before it is held whole
// or a matrix is laid out for it, whether its entries are taken fast or by the parser.
TEST(ChallengeJson, RefusesListsLongerThanAnyChallengeHere) {
    // One digit takes the fast path; eight digits are left to the parser. Both have to stop at the
    // limit.
    for (const char* entry : {"7", "12345678"}) {
        std::string list = entry;
        for (int i = 1; i < 1000000; ++i) list += std::string(",") + entry;
        // A million rows of one entry, such as [7],[7], without the outer brackets, which the
        // cases add.
        std::string rows = "[" + std::string(entry) + "]";
        for (int i = 1; i < 1000000; ++i) rows += std::string(",[") + entry + "]";
        const struct {
            std::string text;
            const char* field;
        } cases[] = {
            {"{\"interaction_values\":[[" + list + "]]}", "interaction_values[0]"},
            {"{\"weights\":[" + list + "]}", "weights"},
            {"{\"num_items\": 2, \"values\":[" + list + "]}", "values"},
            // Rows and entries past the side are only counted, but not without end.
            {"{\"num_items\": 1, \"interaction_values\":[" + rows + "]}", "interaction_values"},
            {"{\"num_items\": 1, \"interaction_values\":[[0],[" + list + "]]}",
             "interaction_values[1]"},
            {"{\"interaction_values\":[[0],[" + list + "]]}", "interaction_values[1]"},
        };
        // The fragments leave the limit and the sizes out, so the test does not depend on their
        // values.
        for (const auto& c : cases) {
            EXPECT_THAT(refusal([&] { challenge_from_json(c.text); }),
                        testing::AllOf(HasSubstr("invalid value for field `" + std::string(c.field) +
                                                 "` of struct Challenge: more than "),
                                       HasSubstr(" entries are too many: a "),
                                       HasSubstr(" interaction matrix needs ")))
                << c.field << ", entries " << entry;
        }
    }
}

// Lists read past the parser must refuse what the parser refuses, and at the same byte.
TEST(ChallengeJson, TextThatIsNotJsonNamesTheByte) {
    // Entries of one to eight digits make 47 bytes. After the 24 bytes before it, the row fills
    // bytes 24 to 70, and the bad bracket of the next row, ,[0,1,], falls on byte 77.
    const std::string row_of_ints = "[0,1,22,333,4444,55555,666666,7777777,88888888]";
    // Positions count from 0 over the whole text, a byte order mark included: one mark is skipped,
    // so a second is refused at byte 3. In {"weights": [1,2,]} the list opens at byte 12, which
    // puts the bracket after the last comma at 17. The s suffix keeps the NUL byte, where a plain
    // literal would end.
    const struct {
        std::string input;
        const char* says;
    } cases[] = {
        {"", "at byte 0: The document is empty."},
        {"{\"seed\": ", "at byte 9: Invalid value."},
        {std::string(1, '\0') + "{}", "at byte 0 (the byte 0x00): Invalid value."},
        {"{}\0"s, "at byte 2 (the byte 0x00): The document root must not be followed"},
        {"{}{}", "at byte 2 ('{'): The document root must not be followed"},
        {"\xef\xbb\xbf\xef\xbb\xbf{}", "at byte 3 (the byte 0xef): Invalid value."},
        {R"({"weights": [1,2,]})", "at byte 17 (']'): Invalid value."},
        {R"({"weights": [1,2 ,]})", "at byte 18 (']'): Invalid value."},
        {R"({"weights": [1,,2]})", "at byte 15 (','): Invalid value."},
        {R"({"weights": [1,02]})", "at byte 16 ('2'): Missing a comma or ']'"},
        {R"({"weights": [1,2}})", "at byte 16 ('}'): Missing a comma or ']'"},
        {R"({"weights": [1,-]})", "at byte 16 (']'): Invalid value."},
        {R"({"interaction_values": [)" + row_of_ints + ",[0,1,]", "at byte 77 (']'): Invalid value."},
        {"{\"seed\": \"\xff\"}", "at byte 10: Invalid encoding in string."},
    };
    for (const auto& c : cases) {
        // Not JSON to a general parser either, which though takes a NUL byte for the end.
        if (c.input.find('\0') == std::string::npos) EXPECT_FALSE(json::accept(c.input)) << c.input;
        // With chunks of one byte every byte is the first of its chunk, so a position counted
        // within the chunk instead of the text would come out as 0.
        for (const std::size_t chunk : {1, 5, 4096}) {
            const std::string error = syntax_error([&] {
                TextInput input(c.input, chunk);
                challenge_from_json(input);
            });
            EXPECT_THAT(error, HasSubstr(c.says)) << c.input << " in chunks of " << chunk;
        }
    }
}

// The same faults inside lists long enough to be read many bytes at a time, far from the end.
TEST(ChallengeJson, FaultsInLongListsAreTheParsersToName) {
    // 60 entries of two bytes each, 120 bytes in all.
    std::string ones;
    for (int i = 0; i < 60; ++i) ones += "1,";
    const auto in_weights = [&](const std::string& fault) {
        // The fault follows 60 good entries and has 61 more plus a second list behind it, so
        // neither end of the input is near.
        return R"({"weights": [)" + ones + fault + ones + "1], \"values\": [" + ones + "1]}";
    };
    // {"weights": [ is 13 bytes long, so the fault starts at byte 133. In the fault "1 x," the x
    // is two bytes further on, at 135.
    const std::size_t at = 13 + ones.size();  // where the fault starts
    const struct {
        std::string input;
        std::string says;
    } cases[] = {
        {R"({"weights": [)" + ones + "], \"values\": [" + ones + "1]}",
         "at byte " + std::to_string(at) + " (']'): Invalid value."},
        {in_weights(","), "at byte " + std::to_string(at) + " (','): Invalid value."},
        {in_weights("01,"), "at byte " + std::to_string(at + 1) + " ('1'): Missing a comma or ']'"},
        {in_weights("1 x,"), "at byte " + std::to_string(at + 2) + " ('x'): Missing a comma or ']'"},
        {in_weights("1,]"), "at byte " + std::to_string(at + 2) + " (']'): Invalid value."},
    };
    for (const auto& c : cases) {
        // Guards the table itself: a case that a general parser accepts would not be a syntax
        // error at all.
        EXPECT_FALSE(json::accept(c.input)) << c.input;
        for (const std::size_t chunk : {1, 7, 4096}) {
            const std::string error = syntax_error([&] {
                TextInput input(c.input, chunk);
                challenge_from_json(input);
            });
            EXPECT_THAT(error, HasSubstr(c.says)) << c.input << " in chunks of " << chunk;
        }
    }
    // Entries of 8 digits and more, and negative ones in a list of unsigned integers, are the
    // parser's too, and refused by the record.
    EXPECT_THAT(refusal([&] { challenge_from_json(in_weights("4294967296,")); }),
                HasSubstr("field `weights[60]`"));
    // Like the number before it, -1 is valid JSON, so the record refuses it by field and not by
    // byte. The 60 good entries hold indices 0 to 59, hence weights[60].
    EXPECT_THAT(refusal([&] { challenge_from_json(in_weights("-1,")); }),
                HasSubstr("field `weights[60]` of struct Challenge: number -1"));
}

// Input that is no JSON at all is refused at its first byte, without reading on.
TEST(ChallengeJson, StopsAtTheFirstBadByteOfAFile) {
    const int zeros = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(zeros, 0);
    // The device has no end, so a reader that wanted the whole text before judging it would not
    // return.
    TextInput from_zeros(zeros);
    EXPECT_THAT(syntax_error([&] { challenge_from_json(from_zeros); }),
                HasSubstr("at byte 0 (the byte 0x00)"));
    ::close(zeros);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // 8 MiB, far more than one chunk, so that reading on would show in the file offset below.
    const std::string junk(std::size_t{8} << 20, 'x');
    ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), file), junk.size());
    // TextInput reads the descriptor directly and would miss bytes still held in the stdio buffer.
    std::fflush(file);
    ASSERT_EQ(lseek(fileno(file), 0, SEEK_SET), 0);
    TextInput from_junk(fileno(file));
    EXPECT_THAT(syntax_error([&] { challenge_from_json(from_junk); }), HasSubstr("at byte 0 ('x')"));
    // The offset tells how much was taken from the file: at most one chunk of the 8 MiB.
    EXPECT_LE(lseek(fileno(file), 0, SEEK_CUR), static_cast<off_t>(TextInput::default_chunk));
    std::fclose(file);
}

TEST(SolutionDataJson, ReadsAndWritesTheNamedFields) {
    // -5 shows that fuel_consumed is signed. 18446744073709551615 is the largest unsigned 64-bit
    // value and would be changed by a detour through a double or a signed integer.
    const SolutionData data{Solution{{1, 2}}, 23, -5, 18446744073709551615u, 4096, 123};
    const json expected = json::parse(R"({
        "solution": "eJxjYoAARijNBKUBAGgABg==", "value": 23, "fuel_consumed": -5,
        "runtime_signature": 18446744073709551615, "max_memory_usage": 4096,
        "total_memory_usage": 123})");
    EXPECT_EQ(solution_data_to_json(data), expected.dump());
    EXPECT_EQ(solution_data_from_json(expected.dump()), data);

    SolutionData invalid = data;
    // A missing value is written as null, not left out, and null is read back as no value.
    invalid.value.reset();
    EXPECT_EQ(json::parse(solution_data_to_json(invalid))["value"], nullptr);
    EXPECT_EQ(solution_data_from_json(solution_data_to_json(invalid)), invalid);
}

TEST(SolutionDataJson, WrongShapesSayWhatWasExpected) {
    // Starting from the writer's own output, each case built with the helper below differs from an
    // accepted document in one field.
    const json good = json::parse(solution_data_to_json(SolutionData{Solution{{4}}, 1, 2, 3, 4, 5}));
    const auto with = [&](const char* key, json value) {
        json j = good;
        j[key] = std::move(value);
        return j.dump();
    };
    json missing = good;
    // Leaving a field out is refused by name, unlike a null in value, which the test above
    // accepts.
    missing.erase("runtime_signature");
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. The repeated value
    // field is refused although its second occurrence is null, so null does not count as absent.
    const struct {
        std::string input;
        std::vector<const char*> says;
    } cases[] = {
        {"null", {"invalid type: null, expected struct SolutionData"}},
        {with("memory", 1), {"unknown field `memory`", "field identifier", "struct SolutionData"}},
        {with("solution", "AAAA"),
         {"field `solution` of struct SolutionData", "binary-serialized Solution"}},
        {with("solution", json{4}), {"field `solution`", "the text form of a Solution"}},
        {with("value", -1), {"field `value`", "unsigned 32-bit integer"}},
        {with("fuel_consumed", 9223372036854775808u), {"field `fuel_consumed`", "signed 64-bit"}},
        {with("total_memory_usage", "5"), {"field `total_memory_usage`", "string \"5\""}},
        {missing.dump(), {"missing field `runtime_signature` of struct SolutionData"}},
        {R"({"value": 1, "value": null})", {"duplicate field `value` of struct SolutionData"}},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { solution_data_from_json(c.input); });
        for (const char* part : c.says) EXPECT_THAT(error, HasSubstr(part)) << c.input;
    }
}

}  // namespace
