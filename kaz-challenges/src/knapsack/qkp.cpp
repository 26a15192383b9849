#include "kaz_challenges/qkp.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "matrix_memory.hpp"
#include "quoted_input.hpp"
#include "random_streams/random_streams.hpp"

namespace kaz_challenges::knapsack {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Holds one word at a time: the view that next() returns points into word_ and is good only until
// the following call.
class Tokens {
public:
    explicit Tokens(TextInput& input) : input_(input) {}

    static constexpr std::size_t longest = 256;

    // The next whitespace-separated word, or empty at the end. A word longer than any the
    // layout has is cut at `longest` bytes and ends with "...", and cut() tells so.
    std::string_view next() {
        while (!input_.at_end() && is_space(input_.peek())) input_.take();
        word_.clear();
        cut_ = false;
        while (!input_.at_end() && !is_space(input_.peek())) {
            // Tested before a byte is taken, so a word of exactly 256 bytes stays whole and the
            // 257th byte triggers the cut. The rest of the word stays in the input.
            if (word_.size() == longest) {
                word_ += "...";
                cut_ = true;
                break;
            }
            word_ += input_.take();
        }
        return word_;
    }
    bool cut() const { return cut_; }

    // Parses as a signed 64-bit value whatever T is, so "-1" is reported as out of range and not
    // wrapped to a large unsigned number. The range must itself fit in 64 signed bits. A cut word
    // fails here too, because its "..." is never part of a number.
    template <class T>
    T number(const char* what, T lo, T hi) {
        std::string_view word = next();
        if (word.empty())
            throw TextFormError(std::string("QKP instance ends before ") + what);
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
        if (ec != std::errc() || end != word.data() + word.size() ||
            v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi))
            throw TextFormError(std::string("QKP instance: ") + what + " is '" + printable(word) +
                                "', expected a whole number from " + std::to_string(lo) + " to " +
                                std::to_string(hi));
        return static_cast<T>(v);
    }

private:
    TextInput& input_;
    std::string word_;
    bool cut_ = false;
};

std::string read_name(Tokens& tokens) {
    const std::string name(tokens.next());
    if (name.empty()) throw TextFormError("QKP instance is empty: expected a name line first");
    // The first bad byte is named before the length: input of zeros is no name at all.
    for (const char c : name) {
        // Without the unsigned cast, a platform with signed char would see bytes from 0x80 up, as
        // in UTF-8 names, as negative and reject them as control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            throw TextFormError("QKP instance: its name holds " + describe_byte(c) +
                                ", expected a name line first");
        }
    }
    if (tokens.cut())
        throw TextFormError("QKP instance: its name is longer than " + std::to_string(Tokens::longest) +
                            " bytes, expected a name line first");
    return name;
}

// What may follow the weights, read to the end of the text: a few lines of comments, as the
// standard files end. Bytes that no comment holds, or more of them than comments take, are
// refused where they stand.
void read_comments(TextInput& input) {
    constexpr std::size_t longest = std::size_t{64} << 10;
    for (std::size_t taken = 0; !input.at_end(); ++taken) {
        const char c = input.peek();
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !is_space(c)) || byte == 0x7f)
            throw TextFormError("QKP instance: after the weights, byte " +
                                std::to_string(input.offset()) + " is " + describe_byte(c) +
                                ", expected only lines of comments");
        if (taken == longest)
            throw TextFormError("QKP instance: more than " + std::to_string(longest) +
                                " bytes follow the weights, expected only a few lines of comments");
        input.take();
    }
}

}  // namespace

// Hashes the name byte by byte, expands the hash to a generator state and stores the four state
// words themselves, not outputs drawn from it. Equal names give equal seeds whatever the profits
// and weights are.
Seed qkp_seed(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    random_streams::Xoshiro256pp words = random_streams::xoshiro_from_u64(h);
    Seed seed{};
    // Shifts write each word low byte first whatever the machine's byte order: the low byte of
    // s[1] lands in seed[8].
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 8; ++b) seed[8 * w + b] = static_cast<std::uint8_t>(words.s[w] >> (8 * b));
    return seed;
}

// Consumes the leading whitespace but leaves the '{' in place, so whichever parser runs next on
// the same input starts at the first real byte.
bool looks_like_json(TextInput& input) {
    while (input.peek() == ' ' || input.peek() == '\t' || input.peek() == '\n' || input.peek() == '\r')
        input.take();
    return input.peek() == '{' && !input.at_end();
}

QkpInstance qkp_from_text(TextInput& input) {
    Tokens tokens(input);
    QkpInstance out;
    out.name = read_name(tokens);
    // Large enough for any instance a machine can hold; the matrix alone is n * n * 4 bytes.
    constexpr std::uint64_t max_items = 1u << 16;
    const std::uint64_t n = tokens.number<std::uint64_t>("the number of items", 0, max_items);
    if (const std::optional<std::string> too_large = matrix_too_large(n))
        throw TextFormError("QKP instance: " + std::to_string(n) + " items are too many: " + *too_large);
    constexpr std::int32_t max_profit = std::numeric_limits<std::int32_t>::max();
    Challenge& c = out.challenge;
    c.num_items = n;
    c.values.resize(n);
    for (auto& v : c.values) v = tokens.number<std::uint32_t>("a linear profit", 0, max_profit);
    // The triangle goes above the diagonal as it is read, and is mirrored once complete: a
    // short text then touches no more of the matrix than it fills.
    c.interaction_values = InteractionMatrix(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::span<std::int32_t> row = c.interaction_values.row(i);
        for (std::uint64_t j = i + 1; j < n; ++j)
            row[j] = tokens.number<std::int32_t>("a pairwise profit", 0, max_profit);
    }
    c.interaction_values.mirror_upper_triangle(0, n);
    if (tokens.number<int>("the constraint type", 0, 1) != 0)
        throw TextFormError("QKP instance: constraint type must be 0 (\"<=\")");
    c.max_weight = tokens.number<std::uint32_t>("the capacity", 0,
                                                std::numeric_limits<std::uint32_t>::max());
    c.weights.resize(n);
    for (auto& w : c.weights)
        w = tokens.number<std::uint32_t>("a weight", 1, std::numeric_limits<std::uint32_t>::max());
    read_comments(input);
    c.seed = qkp_seed(out.name);
    return out;
}

QkpInstance qkp_from_text(std::string_view text) {
    TextInput input(text);
    return qkp_from_text(input);
}

}  // namespace kaz_challenges::knapsack
