// Challenge records from JSON text. Parsing may fail only with the parser's documented errors,
// reading only with TextFormError; a refusal is valid UTF-8 and names the record. An accepted
// challenge keeps the length invariants, evaluates a few selections soundly and writes and
// reads back the same.
#include "json_record.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;  // a 90-item matrix; larger ones only repeat its entries
    const std::optional<knapsack::Challenge> challenge = kaz_fuzz::read_json_record(
        data, size, "struct Challenge", knapsack::challenge_from_json);
    if (!challenge) return 0;
    kaz_fuzz::check_accepted_challenge(*challenge);
    require(knapsack::challenge_from_json(knapsack::challenge_to_json(*challenge)) == *challenge,
            "a written Challenge reads back the same");
    return 0;
}
