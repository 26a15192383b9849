// Track texts: a refusal names the expected form; an accepted text holds exactly two pairs, and
// its Track re-serialises to a text that reads back to the same Track.
#include <algorithm>
#include <string>

#include "check.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1024) return 0;  // longer texts only repeat what shorter ones reach
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    knapsack::Track track;
    try {
        track = knapsack::track_from_text(text);
    } catch (const knapsack::TextFormError& error) {
        require(kaz_fuzz::contains(error.what(), "a string of the form 'key=value,key=value'"),
                "a refused Track text names the expected form");
        require(kaz_fuzz::printable(error.what()), "a refusal is one printable line");
        return 0;
    }
    require(std::count(text.begin(), text.end(), ',') == 1 &&
                std::count(text.begin(), text.end(), '=') == 2,
            "an accepted Track text is two key=value pairs");
    require(track.density <= 100, "density is a percentage");
    const std::string again = knapsack::track_to_text(track);
    require(knapsack::track_from_text(again) == track, "a written Track reads back the same");
    return 0;
}
