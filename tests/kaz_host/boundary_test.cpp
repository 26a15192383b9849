/*
 * Checks the pieces that carry data between the host's C++ types and the plain C structs a plug-in
 * works with. A ChallengeView exposes a challenge, a SolutionCollector receives reported solutions
 * through a callback and its context, and an OwnedText hands over a buffer that the receiver
 * frees.
 */
#include <gtest/gtest.h>

#include "kaz_host/boundary.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;

TEST(ChallengeView, ReadsTheChallengeInPlace) {
    knapsack::Challenge challenge;
    challenge.seed[0] = 0xab;
    challenge.seed[31] = 0xcd;
    challenge.num_items = 2;
    challenge.max_weight = 4;
    challenge.weights = {3, 5};
    challenge.values = {7, 0};
    challenge.interaction_values = {{0, 9}, {9, 0}};
    kaz_host::ChallengeView view(challenge);
    const KazChallenge& c = view.get();

    EXPECT_EQ(c.seed[0], 0xab);
    EXPECT_EQ(c.seed[31], 0xcd);
    EXPECT_EQ(c.num_items, 2u);
    EXPECT_EQ(c.max_weight, 4u);
    // Equal addresses, not just equal contents, show that the view points into the challenge's own
    // storage, so the challenge must stay alive and unmoved while the view is used.
    EXPECT_EQ(c.weights.ptr, challenge.weights.data());
    EXPECT_EQ(c.weights.len, 2u);
    EXPECT_EQ(c.values.ptr, challenge.values.data());
    ASSERT_EQ(c.interaction_values.len, 2u);
    EXPECT_EQ(c.interaction_values.ptr[1].ptr, challenge.interaction_values.row(1).data());
    EXPECT_EQ(c.interaction_values.ptr[1].len, 2u);
    EXPECT_EQ(c.interaction_values.ptr[1].ptr[0], 9);
}

TEST(SolutionCollector, KeepsTheReportedOrderAndTheLatestReport) {
    kaz_host::SolutionCollector collector;
    KazSaveSolution callback = collector.callback();
    // Before a report there is no list, which differs from the empty list expected below.
    EXPECT_FALSE(collector.items());

    const std::uint64_t first[] = {4, 1, 2};
    KazSolution solution{first, 3};
    EXPECT_EQ(callback.call(callback.context, &solution), nullptr);
    EXPECT_EQ(collector.items(), (std::vector<std::uint64_t>{4, 1, 2}));

    // A null pointer is valid when the length is 0. The report replaces the earlier one instead of
    // adding to it.
    KazSolution empty{nullptr, 0};
    EXPECT_EQ(callback.call(callback.context, &empty), nullptr);
    EXPECT_EQ(collector.items(), std::vector<std::uint64_t>{});
}

TEST(SolutionCollector, RefusesAMissingItemList) {
    kaz_host::SolutionCollector collector;
    KazSaveSolution callback = collector.callback();
    // Null with a length of 2 promises items that are not there, so the callback returns an error
    // and nothing is recorded.
    KazSolution broken{nullptr, 2};
    kaz_host::OwnedError error(callback.call(callback.context, &broken));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(kaz_host::error_message(*error), "kaz host: the reported solution has no item list");
    // The message ends in a zero byte that len does not count.
    EXPECT_EQ(error->message[error->len], '\0');
    EXPECT_FALSE(collector.items());
}

TEST(OwnedText, EmptyTextOwnsNoStorage) {
    kaz_host::OwnedText empty("");
    KazOwnedText* text = empty.hand_over();
    EXPECT_EQ(text->ptr, nullptr);
    EXPECT_EQ(text->len, 0u);
    EXPECT_EQ(text->capacity, 0u);

    kaz_host::OwnedText full("{}");
    KazOwnedText* given = full.hand_over();
    EXPECT_EQ(given->len, 2u);
    // The capacity equals the length, and it is the capacity that the deallocation below is given.
    EXPECT_EQ(given->capacity, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(given->ptr), 2), "{}");
    kaz_host_dealloc(given->ptr, given->capacity, 1);  // what a plug-in would do
}

}  // namespace
