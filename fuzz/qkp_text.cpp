// QKP benchmark texts. A refusal is a TextFormError naming the layout; an accepted instance is
// symmetric with a zero diagonal, has weights of at least 1, carries the seed of its name and
// evaluates a few selections soundly.
#include "check.hpp"
#include "kaz_challenges/qkp.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    knapsack::QkpInstance instance;
    try {
        instance = knapsack::qkp_from_text(text);
    } catch (const knapsack::TextFormError& error) {
        const std::string_view message = error.what();
        require(kaz_fuzz::contains(message, "QKP instance"), "a refusal names the QKP layout");
        require(kaz_fuzz::printable(message), "a refusal is one printable line");
        require(!kaz_fuzz::contains(message, " is '") ||
                    kaz_fuzz::contains(message, "', expected a whole number"),
                "a refusal quoting a word says what was expected");
        return 0;
    }
    const knapsack::Challenge& c = instance.challenge;
    require(!instance.name.empty(), "an instance has a name");
    require(c.seed == knapsack::qkp_seed(instance.name), "the seed is the name's");
    kaz_fuzz::check_accepted_challenge(c);
    for (std::uint64_t i = 0; i < c.num_items; ++i) {
        require(c.weights[i] >= 1, "every weight is at least 1");
        require(c.interaction_values.row(i)[i] == 0, "the diagonal is zero");
        for (std::uint64_t j = 0; j < i; ++j) {
            require(c.interaction_values.row(i)[j] == c.interaction_values.row(j)[i],
                    "the interaction matrix is symmetric");
        }
    }
    return 0;
}
