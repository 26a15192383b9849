// Challenge records from JSON text. Parsing may fail only with the parser's documented errors,
// reading only with TextFormError; a refusal is valid UTF-8 and names the record. An accepted
// challenge keeps the length invariants, evaluates a few selections soundly and writes and
// reads back the same.
#include <nlohmann/json.hpp>

#include "check.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::contains;
using kaz_fuzz::require;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;  // a 90-item matrix; larger ones only repeat its entries
    json document;
    try {
        document = json::parse(data, data + size);
    } catch (const json::parse_error&) {
        return 0;
    } catch (const json::out_of_range&) {  // a number beyond double's range
        return 0;
    }
    knapsack::Challenge challenge;
    try {
        challenge = knapsack::challenge_from_json(document);
    } catch (const knapsack::TextFormError& error) {
        require(contains(error.what(), "struct Challenge"), "a refusal names struct Challenge");
        require(kaz_fuzz::valid_utf8(error.what()), "a refusal is valid UTF-8");
        require(kaz_fuzz::printable(error.what()), "a refusal is one printable line");
        return 0;
    }
    kaz_fuzz::check_accepted_challenge(challenge);
    require(knapsack::challenge_from_json(knapsack::challenge_to_json(challenge)) == challenge,
            "a written Challenge reads back the same");
    return 0;
}
