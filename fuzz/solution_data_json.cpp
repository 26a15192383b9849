// SolutionData records from JSON text, the Solution text form nested inside. Parsing may fail
// only with the parser's documented errors, reading only with TextFormError; a refusal is
// valid UTF-8 and names the record. Whatever is accepted writes and reads back the same.
#include "json_record.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;  // keeps the nested Solution's inflated size small
    const std::optional<knapsack::SolutionData> record = kaz_fuzz::read_json_record(
        data, size, "struct SolutionData", knapsack::solution_data_from_json);
    if (!record) return 0;
    require(knapsack::solution_data_from_json(knapsack::solution_data_to_json(*record)) == *record,
            "a written SolutionData reads back the same");
    return 0;
}
