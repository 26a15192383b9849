/*
 * Runs entry_point on one-item challenges with hyperparameter texts, and checks the outcome
 * through two things the test host keeps: the error message and the record of memory calls.
 * entry_point takes over the text's storage, so the tests look for its release at full capacity on
 * failure and on success. The error it returns belongs to the caller, who reads it with message_of
 * and then releases it before counting live blocks. Further tests call parse_hyperparameters
 * directly to look at the resulting map, and help for its output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hyperparameters.hpp"
#include "kaz_plugin.h"
#include "kaz_rt/error.hpp"
#include "metering.hpp"
#include "one_item_challenge.hpp"
#include "recording_host.hpp"

extern "C" KazError* entry_point(const KazChallenge*, const KazSaveSolution*, KazOwnedText*);
extern "C" void help();

namespace {

using kaz_test::HostCall;

constexpr const char* panic_text = "Panic occurred calling solve_challenge";

// Adds a failure without stopping the test, and returns null so that the solver sees a successful
// save.
KazError* never_called(void*, const KazSolution*) {
    ADD_FAILURE() << "the solver reported a solution";
    return nullptr;
}

// A challenge the solver runs on without reporting, so only the text decides the outcome.
struct OneItem : kaz_test::OneItemChallenge {
    KazSaveSolution save{never_called, nullptr};
    OneItem() : OneItemChallenge(7) {}
};

// Copies len bytes of the message and leaves the error alive, so the caller still has to release
// it.
std::string message_of(KazError* e) { return e == nullptr ? "<success>" : std::string(e->message, e->len); }

// True when the recorded calls include exactly one release of `ptr` at `size`.
bool released_once(void* ptr, std::uint64_t size) {
    int n = 0;
    for (const HostCall& c : kaz_test::host_calls())
        if (c.kind == HostCall::Dealloc && c.ptr == ptr) n += c.size == size ? 1 : 100;
    return n == 1;
}

// The object is the first level and the arrays are the rest, hence loops from 1: nested(3) is
// {"k":[[0]]}.
std::string nested(int levels) {
    std::string s = "{\"k\":";
    for (int i = 1; i < levels; ++i) s += "[";
    s += "0";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
}

TEST(EntryPoint, MalformedTextsGiveTheFixedErrorAndReleaseTheirStorage) {
    const std::string cases[] = {"",   "   \t\n", "[]",        "null",     "{}a",
                                 "{,}", "{\"a\" 1}", "{\"a\":1,}", "{\"a\":1", nested(128),
                                 "{\"a\":\"\xff\"}", std::string("{}\0x", 4)};
    for (const std::string& text : cases) {
        OneItem fx;
        kaz_test::reset_host_calls();
        // Capacity is 5 more than the length, so a release sized by the text's length would show
        // as a wrong size.
        KazOwnedText owned = kaz_test::owned_text(text.data(), text.size(), text.size() + 5);
        // Kept aside because the call empties `owned`, as the capacity check below shows.
        void* storage = owned.ptr;
        KazError* e = entry_point(&fx.challenge, &fx.save, &owned);
        EXPECT_EQ(message_of(e), panic_text) << "text: " << text;
        EXPECT_TRUE(released_once(storage, text.size() + 5)) << "text: " << text;
        EXPECT_EQ(owned.capacity, 0u);
        kaz_rt::release_error(e);
        EXPECT_EQ(kaz_test::live_host_blocks(), 0u) << "text: " << text;
    }
}

TEST(EntryPoint, AnEmptyTextWithoutStorageReleasesNothing) {
    OneItem fx;
    kaz_test::reset_host_calls();
    KazOwnedText owned{nullptr, 0, 0};
    KazError* e = entry_point(&fx.challenge, &fx.save, &owned);
    EXPECT_EQ(message_of(e), panic_text);
    kaz_rt::release_error(e);
    for (const HostCall& c : kaz_test::host_calls())
        EXPECT_FALSE(c.kind == HostCall::Dealloc && c.size == 0);
    EXPECT_EQ(kaz_test::live_host_blocks(), 0u);
}

TEST(EntryPoint, StorageLargerThanItsTextIsReleasedWhole) {
    OneItem fx;
    // Read before the text is made. The drop of 100 is the capacity, not the 2 bytes of text.
    std::int64_t before = __curr_memory_usage;
    KazOwnedText owned = kaz_test::owned_text("{}", 2, 100);
    KazError* e = entry_point(&fx.challenge, &fx.save, &owned);
    EXPECT_EQ(e, nullptr) << message_of(e);
    EXPECT_EQ(__curr_memory_usage - before, -100);
    EXPECT_EQ(kaz_test::live_host_blocks(), 0u);
}

kaz_rt::JsonMap parse(const std::string& text) {
    KazOwnedText owned = kaz_test::owned_text(text.data(), text.size(), text.size());
    return kaz_binary::parse_hyperparameters(owned);
}

std::string key_of(const kaz_rt::JsonMember& m) { return std::string(m.key.data(), m.key.len()); }

TEST(Hyperparameters, AnEmptyObjectIsAnEmptyMap) { EXPECT_TRUE(parse(" {} ").empty()); }

TEST(Hyperparameters, ARepeatedKeyKeepsTheLaterValue) {
    kaz_rt::JsonMap map = parse("  { \"k\" : 1 , \"k\" : 2 }  ");
    ASSERT_EQ(map.len(), 1u);
    EXPECT_EQ(key_of(map[0]), "k");
    EXPECT_EQ(map[0].value.kind, kaz_rt::JsonValue::Kind::Uint);
    EXPECT_EQ(map[0].value.uint_value, 2u);
}

// Bytewise order puts "B" (0x42) before "a" (0x61), and "a" before its extension "ab".
TEST(Hyperparameters, KeysAreSortedBytewiseWithNestedValuesKept) {
    kaz_rt::JsonMap map = parse(R"({"b": [1, {"x": null}], "a": "s", "B": -1.5, "ab": true})");
    ASSERT_EQ(map.len(), 4u);
    EXPECT_EQ(key_of(map[0]), "B");
    EXPECT_EQ(map[0].value.double_value, -1.5);
    EXPECT_EQ(key_of(map[1]), "a");
    EXPECT_EQ(std::string(map[1].value.string.data(), map[1].value.string.len()), "s");
    EXPECT_EQ(key_of(map[2]), "ab");
    EXPECT_TRUE(map[2].value.boolean);
    EXPECT_EQ(key_of(map[3]), "b");
    ASSERT_EQ(map[3].value.array.len(), 2u);
    EXPECT_EQ(map[3].value.array[1].object.len(), 1u);
}

TEST(Hyperparameters, NestingOf127LevelsPassesAnd128Fails) {
    EXPECT_EQ(parse(nested(127)).len(), 1u);
    EXPECT_THROW(parse(nested(128)), kaz_rt::Panic);
    EXPECT_EQ(kaz_test::live_host_blocks(), 0u);
}

TEST(Help, WritesExactlyItsLine) {
    testing::internal::CaptureStdout();
    help();
    // help may leave its line in stdio's buffer, which the capture would then miss.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No help information available.\n");
}

}  // namespace
