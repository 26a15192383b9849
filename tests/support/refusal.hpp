#pragma once
// What a reader of the challenge model's text forms says when it refuses its input.
#include <string>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_test {

// The message of the TextFormError that `read` throws, or "(accepted)" when it throws none.
template <class Read>
std::string refusal(Read&& read) {
    try {
        read();
    } catch (const kaz_challenges::knapsack::TextFormError& error) {
        return error.what();
    }
    return "(accepted)";
}

}  // namespace kaz_test
