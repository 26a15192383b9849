// A line's wall_seconds is the time of its solve alone, from the hand-over of the instance to
// the plug-in process to its end, and the deadline of --timeout starts there too: making the
// instance, however long it takes, is in neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::records;
using nlohmann::json;

// Instances slow to make (25 million matrix entries) and at once out of fuel, `seeds` of
// them one after another.
std::vector<std::string> slow_to_make(int seeds) {
    return {"bench", "--track", "num_items=5000,density=25", "--seeds", std::to_string(seeds),
            "--jobs", "1", "--fuel", "1"};
}

struct Timed {
    double elapsed = 0;  // of the whole run
    double solving = 0;  // the lines' wall_seconds together
    double longest = 0;  // of one line
};

Timed timed_run(int seeds) {
    auto start = std::chrono::steady_clock::now();
    Ran ran = kaz(slow_to_make(seeds));
    Timed timed;
    timed.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(seeds));
    for (const json& line : lines) {
        EXPECT_EQ(line["status"], "out_of_fuel");
        const double wall = line["wall_seconds"].get<double>();
        // A process started, confined and loaded the plug-in: never a microsecond.
        EXPECT_GE(wall, 1e-4) << line.dump();
        timed.solving += wall;
        timed.longest = std::max(timed.longest, wall);
    }
    return timed;
}

TEST(WallTime, IsOfTheSolveAloneAndSoIsTheDeadline) {
    // With one job, four more instances take the time to make them and their solves: what
    // the lines say of the solves is a small part of it.
    Timed one = timed_run(1), five = timed_run(5);
    const double more = five.elapsed - one.elapsed;
    EXPECT_LT(five.solving - one.solving, 0.5 * more)
        << "the solves took " << five.solving - one.solving << " s of " << more;

    // A deadline well within the time to make an instance (and hand it over), well beyond a
    // solve.
    const double making = (more - (five.solving - one.solving)) / 4;
    const double timeout = making / 4;
    ASSERT_GT(timeout, 3 * five.longest)
        << "making an instance took " << making << " s, a solve " << five.longest << " s";
    std::vector<std::string> limited = slow_to_make(4);
    limited.insert(limited.end(), {"--timeout", std::to_string(timeout)});
    Ran timed = kaz(limited);
    ASSERT_EQ(timed.exit_code, 0) << timed.err;
    for (const json& line : records(timed.out))
        EXPECT_EQ(line["status"], "out_of_fuel") << "--timeout " << timeout << ": " << line.dump();
}

// Many jobs at once, their messages read together: each solve of milliseconds says so.
TEST(WallTime, OfMillisecondSolvesIsNeverMicroseconds) {
    Ran ran = kaz({"bench", "--track", "num_items=200,density=25", "--seeds", "300", "--jobs",
                   "15"});
    ASSERT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<json> lines = records(ran.out);
    ASSERT_EQ(lines.size(), 300u);
    for (const json& line : lines) {
        ASSERT_EQ(line["status"], "solved");
        EXPECT_GE(line["wall_seconds"].get<double>(), 1e-5) << line.dump();
    }
}

}  // namespace
