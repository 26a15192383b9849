/*
 * Turns the text of options and challenge files into typed values, with bad input reported as
 * UsageError. Integers go through read_whole, which settles the form and the exact magnitude, and
 * then parse_integer, which applies the caller's range. The other readers hand over to the
 * knapsack and kaz_host libraries and translate the specific exceptions they expect from them;
 * other exceptions pass through unchanged.
 */
#include "inputs.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kaz_tool {

namespace knapsack = kaz_challenges::knapsack;

namespace {

// Long inputs are cut so the message stays one readable line.
std::string cut(std::string_view text) {
    constexpr std::size_t shown = 80;
    if (text.size() <= shown) return std::string(text);
    return std::string(text.substr(0, shown)) + "...";
}

std::string quoted(std::string_view text) { return "'" + cut(text) + "'"; }

// A whole number as written: its sign and, when it is at most 2^64-1, its magnitude.
struct Whole {
    // Kept apart from the magnitude so that "-0" can count as zero while "-5" is out of range.
    bool negative = false;
    std::optional<std::uint64_t> magnitude;  // absent: above 2^64-1
};

// `text` as a whole number in decimal digits or e-notation, or nothing when it is not one.
std::optional<Whole> read_whole(std::string_view text) {
    std::size_t at = 0;
    // Moves at past the digits and returns them; an empty result means a digit is missing there.
    auto digits = [&] {
        std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return text.substr(start, at - start);
    };
    // Steps over an optional plus or minus; only a minus gives true.
    auto sign = [&] {
        if (at == text.size() || (text[at] != '+' && text[at] != '-')) return false;
        return text[at++] == '-';
    };
    Whole whole;
    whole.negative = sign();
    std::string_view integral = digits();
    if (integral.empty()) return std::nullopt;
    std::string_view fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits();
        if (fraction.empty()) return std::nullopt;
    }
    // Capped far beyond the 20 digits of 2^64, so that it cannot overflow.
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        bool negative = sign();
        std::string_view written = digits();
        if (written.empty()) return std::nullopt;
        for (char c : written) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    if (at != text.size()) return std::nullopt;

    // The value is significant * 10^exponent.
    std::string significant = std::string(integral) + std::string(fraction);
    // Each fraction digit joined on lowers the exponent by one: "2.5e3" gives 25 and 3 - 1 = 2, so
    // 2500.
    exponent -= static_cast<std::int64_t>(fraction.size());
    // Trailing zeros move into the exponent, so that a negative exponent left over means a real
    // fraction: "1.50e1" is 150 * 10^-1, then 15 * 10^0, and is accepted.
    while (!significant.empty() && significant.back() == '0') {
        significant.pop_back();
        ++exponent;
    }
    significant.erase(0, significant.find_first_not_of('0'));
    // Zero is settled before the exponent is looked at, so "0e-5" and "0e99" are both 0.
    if (significant.empty()) {
        whole.magnitude = 0;
        return whole;
    }
    if (exponent < 0) return std::nullopt;
    constexpr std::int64_t max_digits = 20;  // of 2^64-1
    // A number too long for 64 bits returns without a magnitude, before the append below could add
    // up to a million zeros.
    if (static_cast<std::int64_t>(significant.size()) + exponent > max_digits) return whole;
    significant.append(static_cast<std::size_t>(exponent), '0');
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(significant.data(), significant.data() + significant.size(),
                                     magnitude);
    // Twenty digits can still exceed 2^64-1; from_chars then reports an error and the magnitude
    // stays absent.
    if (ec == std::errc()) whole.magnitude = magnitude;
    return whole;
}

}  // namespace

std::uint64_t parse_integer(std::string_view name, std::string_view text, IntegerRange range) {
    std::optional<Whole> whole = read_whole(text);
    if (!whole)
        throw UsageError(std::string(name) + ": " + quoted(text) +
                         " is not a whole number in decimal, such as 2000 or 2e3");
    const std::optional<std::uint64_t>& value = whole->magnitude;
    // An absent magnitude also differs from 0, so a huge negative number counts as below too.
    bool below = whole->negative && value != 0u;
    if (below || !value || *value < range.min || *value > range.max)
        throw UsageError(std::string(name) + ": " + cut(text) + " is not in the range " +
                         std::to_string(range.min) + " to " + std::to_string(range.max));
    return *value;
}

knapsack::Seed parse_seed(std::string_view hex) {
    std::optional<knapsack::Seed> seed = knapsack::seed_from_hex(hex);
    if (!seed)
        throw UsageError("--seed must be exactly 64 hex digits (the 32 seed bytes), got " +
                         quoted(hex) + " (" + std::to_string(hex.size()) + " characters)");
    return *seed;
}

knapsack::Track parse_track(std::string_view text) {
    try {
        return knapsack::track_from_text(text);
    } catch (const knapsack::TextFormError& e) {
        throw UsageError("invalid --track " + quoted(text) + ": " + e.what());
    }
}

knapsack::Challenge generate_challenge(const knapsack::Seed& seed, const knapsack::Track& track) {
    try {
        // Only length_error is blamed on the track here; a bad_alloc goes on to the caller.
        return knapsack::generate_instance(seed, track);
    } catch (const std::length_error& e) {
        const std::string text = knapsack::track_to_text(track);
        throw UsageError("invalid --track " + quoted(std::string_view(text)) + ": " +
                         e.what() + "; give fewer items");
    }
}

std::vector<std::uint64_t> parse_items(std::string_view list) {
    std::vector<std::uint64_t> items;
    // Without this return the loop would parse one empty field and refuse the empty selection.
    if (list.empty()) return items;
    std::string_view rest = list;
    while (true) {
        std::string_view field = rest.substr(0, rest.find(','));
        try {
            items.push_back(parse_integer("--items", field, IntegerRange{}));
        } catch (const UsageError& e) {
            throw UsageError(std::string(e.what()) + ", in " + quoted(list) +
                             " (give item indices separated by commas, e.g. 1,2,3)");
        }
        // A field as long as the rest had no comma after it, so it was the last: "1,2" gives "1"
        // and then "2". After a trailing comma the rest is empty, and parse_integer refuses that
        // empty field.
        if (field.size() == rest.size()) return items;
        rest.remove_prefix(field.size() + 1);
    }
}

knapsack::Solution parse_solution(std::string_view text) {
    try {
        return knapsack::solution_from_text(text);
    } catch (const knapsack::TextFormError& e) {
        throw UsageError(std::string("invalid --solution: ") + e.what() +
                         " (give the text `kaz solve` prints, or use --items)");
    }
}

knapsack::Challenge read_challenge(const std::string& path, ChallengeFormat format) {
    try {
        return kaz_host::read_challenge_file(path, format);
    } catch (const kaz_host::ChallengeFileError& e) {
        throw UsageError(e.what());
    }
}

kaz_host::ChallengeFile read_digested_challenge(const std::string& path, ChallengeFormat format,
                                                bool regular_only) {
    try {
        return kaz_host::read_digested_challenge_file(path, format, regular_only);
    } catch (const kaz_host::ChallengeFileError& e) {
        throw UsageError(e.what());
    }
}

}  // namespace kaz_tool
