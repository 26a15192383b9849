// Refusals that once came out cut short or broken: a NUL byte in quoted input ended what() early
// and lost the expected form, and a quoted JSON string was cut inside a UTF-8 character.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_challenges/qkp.hpp"
#include "refusal.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using kaz_test::refusal;
using testing::HasSubstr;
using namespace std::string_literals;

const std::string e_acute = "\xc3\xa9";

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

std::string challenge_with_seed(const std::string& seed) {
    const nlohmann::json challenge = {
        {"seed", seed},       {"num_items", 0},  {"max_weight", 0}, {"weights", nlohmann::json::array()},
        {"values", nlohmann::json::array()}, {"interaction_values", nlohmann::json::array()}};
    return challenge.dump();
}

TEST(ReaderMessages, QuotedInputKeepsTheWholeMessage) {
    const struct {
        const char* reader;
        std::function<void()> read;
        std::vector<std::string> says;
    } cases[] = {
        {"track key with NUL",
         [] { knapsack::track_from_text("num_items=5,densi\0ty=1"s); },
         {"unknown key 'densi\\x00ty'", "expected a string of the form 'key=value,key=value'"}},
        {"track value with a newline",
         [] { knapsack::track_from_text("num_items=5\n,density=1"); },
         {"has the value '5\\x0a'", "expected a string of the form"}},
        {"track pair with NUL",
         [] { knapsack::track_from_text("num_items=5,density=1,\0"s); },
         {"'\\x00' is not a key=value pair", "expected a string of the form"}},
        {"QKP weight with NUL",
         [] { knapsack::qkp_from_text("x\n1\n5\n\n0\n1\n1\0\n"s); },
         {"a weight is '1\\x00', expected a whole number from 1 to 4294967295"}},
        {"Challenge key with NUL",
         [] { knapsack::challenge_from_json(R"({"a\u0000b": 1})"); },
         {"unknown field `a\\x00b` of struct Challenge: expected a field identifier"}},
        {"Challenge seed of two-byte characters",
         [] { knapsack::challenge_from_json(challenge_with_seed("a" + repeat(e_acute, 20))); },
         // The quoted value is '"a' and then 17 whole characters: the 18th would be cut.
         {"string \"a" + repeat(e_acute, 17) + "..., expected a string of 64 hexadecimal digits"}},
    };
    for (const auto& c : cases) {
        const std::string message = refusal(c.read);
        for (const std::string& part : c.says) EXPECT_THAT(message, HasSubstr(part)) << c.reader;
    }
}

}  // namespace
