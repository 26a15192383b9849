#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "refusal.hpp"

namespace {

using kaz_challenges::knapsack::Challenge;
using kaz_challenges::knapsack::challenge_from_json;
using kaz_challenges::knapsack::challenge_to_json;
using kaz_challenges::knapsack::Seed;
using kaz_challenges::knapsack::Solution;
using kaz_challenges::knapsack::SolutionData;
using kaz_challenges::knapsack::solution_data_from_json;
using kaz_challenges::knapsack::solution_data_to_json;
using kaz_test::refusal;
using nlohmann::json;
using testing::HasSubstr;

const char* const two_items = R"({
    "seed": "ff00000000000000000000000000000000000000000000000000000000000001",
    "num_items": 2, "max_weight": 4294967295,
    "weights": [3, 5], "values": [0, 7],
    "interaction_values": [[0, -2147483648], [2147483647, 0]]})";

TEST(ChallengeJson, ReadsAndWritesTheNamedFields) {
    Challenge expected;
    expected.seed[0] = 0xff;
    expected.seed[31] = 0x01;
    expected.num_items = 2;
    expected.max_weight = 4294967295;
    expected.weights = {3, 5};
    expected.values = {0, 7};
    expected.interaction_values = {{0, -2147483648}, {2147483647, 0}};
    EXPECT_EQ(challenge_from_json(json::parse(two_items)), expected);
    EXPECT_EQ(challenge_to_json(expected), json::parse(two_items));

    Seed seed{};
    seed[5] = 9;
    const Challenge generated = kaz_challenges::knapsack::generate_instance(seed, {12, 30});
    EXPECT_EQ(challenge_from_json(json::parse(challenge_to_json(generated).dump())), generated);
}

TEST(ChallengeJson, WrongShapesSayWhatWasExpected) {
    const auto with = [](const char* key, json value) {
        json j = json::parse(two_items);
        j[key] = std::move(value);
        return j;
    };
    json without_values = json::parse(two_items);
    without_values.erase("values");
    const struct {
        json input;
        std::vector<const char*> says;
    } cases[] = {
        {json::array(), {"invalid type: array, expected struct Challenge"}},
        {"text", {"invalid type: string \"text\", expected struct Challenge"}},
        {with("size", 3), {"unknown field `size`", "field identifier", "struct Challenge"}},
        {without_values, {"missing field `values` of struct Challenge"}},
        {with("seed", "ff"), {"field `seed`", "64 hexadecimal digits"}},
        {with("seed", 5), {"field `seed`", "number 5"}},
        {with("num_items", -1), {"field `num_items`", "unsigned 64-bit integer"}},
        {with("num_items", 2.0), {"field `num_items`", "number 2.0"}},
        {with("max_weight", 4294967296), {"field `max_weight`", "unsigned 32-bit integer"}},
        {with("weights", json{3, -5}), {"field `weights[1]`", "number -5"}},
        {with("weights", "3,5"), {"field `weights`", "an array of unsigned 32-bit integers"}},
        {with("values", json{0, true}), {"field `values[1]`", "boolean true"}},
        {with("interaction_values", json{{0, 2147483648}, {0, 0}}),
         {"field `interaction_values[0][1]`", "signed 32-bit integer"}},
        {with("interaction_values", json{0, 0}), {"field `interaction_values[0]`", "an array"}},
        {with("values", json{0}), {"`values` has 1 entries but `num_items` is 2"}},
        {with("weights", json{1, 2, 3}), {"`weights` has 3 entries"}},
        {with("interaction_values", json{{0, 0}}), {"`interaction_values` has 1 entries"}},
        {with("interaction_values", json{{0, 0}, {0}}), {"`interaction_values[1]` has 1 entries"}},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { challenge_from_json(c.input); });
        for (const char* part : c.says) EXPECT_THAT(error, HasSubstr(part)) << c.input.dump();
    }
}

TEST(SolutionDataJson, ReadsAndWritesTheNamedFields) {
    const SolutionData data{Solution{{1, 2}}, 23, -5, 18446744073709551615u, 4096, 123};
    const json expected = json::parse(R"({
        "solution": "eJxjYoAARijNBKUBAGgABg==", "value": 23, "fuel_consumed": -5,
        "runtime_signature": 18446744073709551615, "max_memory_usage": 4096,
        "total_memory_usage": 123})");
    EXPECT_EQ(solution_data_to_json(data), expected);
    EXPECT_EQ(solution_data_from_json(expected), data);

    SolutionData invalid = data;
    invalid.value.reset();
    EXPECT_EQ(solution_data_to_json(invalid)["value"], nullptr);
    EXPECT_EQ(solution_data_from_json(solution_data_to_json(invalid)), invalid);
}

TEST(SolutionDataJson, WrongShapesSayWhatWasExpected) {
    const json good = solution_data_to_json(SolutionData{Solution{{4}}, 1, 2, 3, 4, 5});
    const auto with = [&](const char* key, json value) {
        json j = good;
        j[key] = std::move(value);
        return j;
    };
    const struct {
        json input;
        std::vector<const char*> says;
    } cases[] = {
        {json(nullptr), {"invalid type: null, expected struct SolutionData"}},
        {with("memory", 1), {"unknown field `memory`", "field identifier", "struct SolutionData"}},
        {with("solution", "AAAA"),
         {"field `solution` of struct SolutionData", "binary-serialized Solution"}},
        {with("solution", json{4}), {"field `solution`", "the text form of a Solution"}},
        {with("value", -1), {"field `value`", "unsigned 32-bit integer"}},
        {with("fuel_consumed", 9223372036854775808u), {"field `fuel_consumed`", "signed 64-bit"}},
        {with("total_memory_usage", "5"), {"field `total_memory_usage`", "string \"5\""}},
    };
    for (const auto& c : cases) {
        const std::string error = refusal([&] { solution_data_from_json(c.input); });
        for (const char* part : c.says) EXPECT_THAT(error, HasSubstr(part)) << c.input.dump();
    }
    json missing = good;
    missing.erase("runtime_signature");
    EXPECT_THAT(refusal([&] { solution_data_from_json(missing); }),
                HasSubstr("missing field `runtime_signature` of struct SolutionData"));
}

}  // namespace
