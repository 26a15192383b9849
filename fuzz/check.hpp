#pragma once
// What the reader targets share: stopping on a broken property, and the checks every refusal
// and every accepted record must pass.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_fuzz {

// Aborts, so libFuzzer keeps the input as a crash artifact.
inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// One line without C0 control bytes: input quoted in a message must not break it.
// (DEL may pass through in a JSON excerpt; it moves nothing.)
inline bool printable(std::string_view message) {
    for (const char c : message) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// Well-formed UTF-8: no stray continuation bytes, no cut sequences, no overlong forms,
// no surrogates, nothing above U+10FFFF.
inline bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead < 0xe0) {
            length = 2, code = lead & 0x1f;
        } else if (lead >= 0xe0 && lead < 0xf0) {
            length = 3, code = lead & 0x0f;
        } else if (lead >= 0xf0 && lead < 0xf5) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = code << 6 | (next & 0x3f);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return false;
        i += length;
    }
    return true;
}

// A challenge a reader accepted: every list has num_items entries, so the evaluator never
// reads past one. A few selections must evaluate to a value or to one of its refusals, and
// agree with what can be told from the record directly.
inline void check_accepted_challenge(const kaz_challenges::knapsack::Challenge& c) {
    using kaz_challenges::knapsack::Evaluation;
    using kaz_challenges::knapsack::Solution;
    const std::uint64_t n = c.num_items;
    require(c.weights.size() == n, "weights has num_items entries");
    require(c.values.size() == n, "values has num_items entries");
    require(c.interaction_values.size() == n, "interaction_values has num_items rows");

    const Evaluation empty = c.evaluate_total_value(Solution{});
    require(empty.value == 0u, "the empty selection is worth 0");
    require(c.evaluate_total_value(Solution{{n}}).error == "Item (" + std::to_string(n) +
                                                               ") is out of bounds",
            "an index past the items is out of bounds");
    if (n == 0) return;
    require(c.evaluate_total_value(Solution{{n - 1, 0, n - 1}}).error ==
                "Duplicate items selected.",
            "a repeated index is a duplicate");

    Solution all;
    std::uint32_t all_weight = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        all.items.push_back(n - 1 - i);
        all_weight += c.weights[i];
    }
    const Evaluation whole = c.evaluate_total_value(all);
    require(whole.value.has_value() == (all_weight <= c.max_weight),
            "all items fit exactly when their wrapped weight is within max_weight");

    const Evaluation first = c.evaluate_total_value(Solution{{0}});
    if (c.weights[0] <= c.max_weight) {
        const auto own = static_cast<std::int32_t>(c.values[0]);
        require(first.value == static_cast<std::uint32_t>(own < 0 ? 0 : own),
                "one item is worth its own value, negative totals counting as 0");
    } else {
        require(!first.value && contains(first.error, "exceeded max weight"),
                "one item heavier than max_weight is refused");
    }
}

}  // namespace kaz_fuzz
