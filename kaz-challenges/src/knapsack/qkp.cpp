#include "kaz_challenges/qkp.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "quoted_input.hpp"
#include "random_streams/random_streams.hpp"

namespace kaz_challenges::knapsack {
namespace {

class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next whitespace-separated word, or empty at the end.
    std::string_view next() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
        std::size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }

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
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Seed qkp_seed(std::string_view name) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    random_streams::Xoshiro256pp words = random_streams::xoshiro_from_u64(h);
    Seed seed{};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 8; ++b) seed[8 * w + b] = static_cast<std::uint8_t>(words.s[w] >> (8 * b));
    return seed;
}

bool looks_like_json(std::string_view text) {
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{';
    }
    return false;
}

QkpInstance qkp_from_text(std::string_view text) {
    Tokens tokens(text);
    QkpInstance out;
    out.name = std::string(tokens.next());
    if (out.name.empty()) throw TextFormError("QKP instance is empty: expected a name line first");
    // Large enough for any instance a machine can hold; the matrix alone is n * n * 4 bytes.
    constexpr std::uint64_t max_items = 1u << 16;
    const std::uint64_t n = tokens.number<std::uint64_t>("the number of items", 0, max_items);
    // Every number takes at least a digit and a separator: refuse a count the text cannot hold
    // before allocating for it.
    const std::uint64_t numbers = 2 * n + n * (n - (n > 0 ? 1 : 0)) / 2 + 2;
    if (text.size() < 2 * numbers - 1)
        throw TextFormError("QKP instance claims " + std::to_string(n) +
                            " items but is too short to hold their data");
    constexpr std::int32_t max_profit = std::numeric_limits<std::int32_t>::max();
    Challenge& c = out.challenge;
    c.num_items = n;
    c.values.resize(n);
    for (auto& v : c.values) v = tokens.number<std::uint32_t>("a linear profit", 0, max_profit);
    c.interaction_values.assign(n, std::vector<std::int32_t>(n, 0));
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = i + 1; j < n; ++j) {
            std::int32_t p = tokens.number<std::int32_t>("a pairwise profit", 0, max_profit);
            c.interaction_values[i][j] = p;
            c.interaction_values[j][i] = p;
        }
    if (tokens.number<int>("the constraint type", 0, 1) != 0)
        throw TextFormError("QKP instance: constraint type must be 0 (\"<=\")");
    c.max_weight = tokens.number<std::uint32_t>("the capacity", 0,
                                                std::numeric_limits<std::uint32_t>::max());
    c.weights.resize(n);
    for (auto& w : c.weights)
        w = tokens.number<std::uint32_t>("a weight", 1, std::numeric_limits<std::uint32_t>::max());
    c.seed = qkp_seed(out.name);
    return out;
}

}  // namespace kaz_challenges::knapsack
