// SolutionData records from JSON text, the Solution text form nested inside. Parsing may fail
// only with the parser's documented errors, reading only with TextFormError; a refusal is
// valid UTF-8 and names the record. Whatever is accepted writes and reads back the same.
#include <nlohmann/json.hpp>

#include "check.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::contains;
using kaz_fuzz::require;
using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;  // keeps the nested Solution's inflated size small
    json document;
    try {
        document = json::parse(data, data + size);
    } catch (const json::parse_error&) {
        return 0;
    } catch (const json::out_of_range&) {  // a number beyond double's range
        return 0;
    }
    knapsack::SolutionData record;
    try {
        record = knapsack::solution_data_from_json(document);
    } catch (const knapsack::TextFormError& error) {
        require(contains(error.what(), "struct SolutionData"), "a refusal names struct SolutionData");
        require(kaz_fuzz::valid_utf8(error.what()), "a refusal is valid UTF-8");
        require(kaz_fuzz::printable(error.what()), "a refusal is one printable line");
        return 0;
    }
    require(knapsack::solution_data_from_json(knapsack::solution_data_to_json(record)) == record,
            "a written SolutionData reads back the same");
    return 0;
}
