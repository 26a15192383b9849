// Challenge records from JSON text. Refusals follow read_json_record's rules, and reading the
// text in small chunks gives the same record or the same refusal. An accepted challenge keeps
// the length invariants, evaluates a few selections soundly, is the document a general JSON
// parser sees, and writes and reads back the same.
#include <cctype>

#include "json_record.hpp"
#include "kaz_challenges/text_input.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;  // a 90-item matrix; larger ones only repeat its entries
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto whole = kaz_fuzz::read_json_record(
        text, "struct Challenge", [](std::string_view t) { return knapsack::challenge_from_json(t); });
    const auto chunked = kaz_fuzz::read_json_record(text, "struct Challenge", [&](std::string_view t) {
        knapsack::TextInput input(t, 1 + size % 13);
        return knapsack::challenge_from_json(input);
    });
    require(whole == chunked, "the chunks the text arrives in change nothing");
    if (!whole.record) return 0;
    const knapsack::Challenge& challenge = *whole.record;
    kaz_fuzz::check_accepted_challenge(challenge);

    const std::string written = knapsack::challenge_to_json(challenge);
    nlohmann::json document = nlohmann::json::parse(text);
    std::string seed = document["seed"];  // either case is read, lower case written
    for (char& c : seed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    document["seed"] = seed;
    require(document == nlohmann::json::parse(written), "the record is the document read");
    require(knapsack::challenge_from_json(written) == challenge,
            "a written Challenge reads back the same");
    return 0;
}
