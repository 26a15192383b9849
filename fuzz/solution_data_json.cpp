// SolutionData records from JSON text, the Solution text form nested inside. Refusals follow
// read_json_record's rules; whatever is accepted writes and reads back the same.
#include "json_record.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;  // keeps the nested Solution's inflated size small
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto outcome = kaz_fuzz::read_json_record(
        text, "struct SolutionData", [](std::string_view t) { return knapsack::solution_data_from_json(t); });
    if (!outcome.record) return 0;
    require(knapsack::solution_data_from_json(knapsack::solution_data_to_json(*outcome.record)) ==
                *outcome.record,
            "a written SolutionData reads back the same");
    return 0;
}
