// A line's wall_seconds is the time of its solve alone, from the hand-over of the instance to
// the plug-in process to its end, and the deadline of --timeout starts there too: making the
// instance, however long it takes, is in neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::records;
using nlohmann::json;

// Instances of 5000 items take a tenth of a second and more to make, and a budget of 1 ends
// their solves at once, well within a timeout of a twentieth: neither the wall time nor the
// deadline counts the making. Both ways an instance reaches its plug-in process are taken:
// inherited by the process started once it is made (large ones), and sent to the one a
// keeper started before it (small ones).
TEST(WallTime, IsOfTheSolveAloneAndSoIsTheDeadline) {
    for (const char* track : {"num_items=5000,density=10", "num_items=20,density=10"}) {
        SCOPED_TRACE(track);
        Ran ran = kaz({"bench", "--track", track, "--seeds", "3", "--jobs", "1", "--fuel", "1",
                       "--timeout", "0.05"});
        ASSERT_EQ(ran.exit_code, 0) << ran.err;
        std::vector<json> lines = records(ran.out);
        ASSERT_EQ(lines.size(), 3u);
        for (const json& line : lines) {
            EXPECT_EQ(line["status"], "out_of_fuel") << line.dump();
            // A process confined and loaded the plug-in: never a microsecond.
            EXPECT_GT(line["wall_seconds"].get<double>(), 1e-5) << line.dump();
            EXPECT_LT(line["wall_seconds"].get<double>(), 0.05) << line.dump();
        }
    }
}

// Many jobs at once, their messages read together: each solve of milliseconds says so.
TEST(WallTime, OfMillisecondSolvesIsNeverMicroseconds) {
    Ran ran =
        kaz({"bench", "--track", "num_items=200,density=25", "--seeds", "300", "--jobs", "15"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    ASSERT_EQ(lines.size(), 300u);
    for (const json& line : lines) {
        ASSERT_EQ(line["status"], "solved");
        EXPECT_GE(line["wall_seconds"].get<double>(), 1e-5) << line.dump();
    }
}

}  // namespace
