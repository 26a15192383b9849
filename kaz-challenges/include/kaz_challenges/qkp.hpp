#pragma once
// The field's standard quadratic-knapsack benchmark layout: a name line, n, n linear profits,
// the upper triangle of pairwise profits row by row, a blank line, the constraint type (0 for
// "<="), the capacity, n weights, and optional trailing comments.
#include <string>
#include <string_view>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_challenges/text_input.hpp"

namespace kaz_challenges::knapsack {

struct QkpInstance {
    std::string name;     // the reference name of line 1
    Challenge challenge;  // symmetric matrix, zero diagonal, capacity as max_weight
};

// Reads one instance, and its comments to the end of the text; throws TextFormError saying
// what is wrong and where. The seed is qkp_seed(name). A word too long for its place, a name
// or comments holding control bytes, or comments beyond 64 KiB are refused where they stand,
// so input that is no such text is not read on.
QkpInstance qkp_from_text(TextInput& input);
QkpInstance qkp_from_text(std::string_view text);

// The seed given to an instance read from a benchmark file: the four SplitMix64 words
// expanded from the 64-bit FNV-1a hash of its name, each written little-endian.
Seed qkp_seed(std::string_view name);

// True when the input's first non-blank byte opens a JSON object; the blanks are taken.
bool looks_like_json(TextInput& input);

}  // namespace kaz_challenges::knapsack
