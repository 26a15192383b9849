// Hyperparameter texts through entry_point: whatever the text, the call returns success or the
// fixed error, the text's storage is released exactly once at its full size, and nothing the
// library allocated is left behind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kaz_plugin.h"
#include "kaz_rt/error.hpp"
#include "recording_host.hpp"

extern "C" KazError* entry_point(const KazChallenge*, const KazSaveSolution*, KazOwnedText*);

namespace {

// Returning null reports success. The selection is ignored because only the handling of the text
// is under test.
KazError* accept(void*, const KazSolution*) { return nullptr; }

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "hyperparameter fuzzing: %s\n", what);
    std::abort();
}

}  // namespace

// The challenge is fixed and only the text varies. Weights 3 and 4 against a limit of 5 let either
// item fit, but not both.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint32_t weights[2] = {3, 4};
    static const std::uint32_t values[2] = {5, 6};
    static const std::int32_t row0[2] = {0, 2};
    static const std::int32_t row1[2] = {2, 0};
    static const KazI32List rows[2] = {{row0, 2}, {row1, 2}};
    KazChallenge challenge{};
    challenge.weights = {weights, 2};
    challenge.values = {values, 2};
    challenge.interaction_values = {rows, 2};
    challenge.num_items = 2;
    challenge.max_weight = 5;
    KazSaveSolution save{accept, nullptr};

    // Starts the record afresh, so the release count and the leak check below cover this input
    // alone.
    kaz_test::reset_host_calls();
    // A 5-byte text gets capacity 7, a 6-byte one exactly 6, and an empty one 0.
    std::uint64_t capacity = size + (size % 3);  // sometimes larger than the text
    KazOwnedText text = kaz_test::owned_text(reinterpret_cast<const char*>(data), size, capacity);
    // Kept before the call, which receives the text by pointer and could change its fields.
    void* storage = text.ptr;
    KazError* error = entry_point(&challenge, &save, &text);
    if (error != nullptr) {
        if (std::strcmp(error->message, "Panic occurred calling solve_challenge") != 0)
            fail("unexpected error text");
        // Must come before the leak check, or the error's own block would count as left behind.
        kaz_rt::release_error(error);
    }
    // With capacity 0 there is no storage whose release could be counted.
    if (capacity != 0) {
        int releases = 0;
        for (const kaz_test::HostCall& c : kaz_test::host_calls())
            if (c.kind == kaz_test::HostCall::Dealloc && c.ptr == storage) {
                // The size must be the capacity, not the text's length: 7 for the 5-byte text.
                if (c.size != capacity) fail("text storage released at the wrong size");
                ++releases;
            }
        if (releases != 1) fail("text storage not released exactly once");
    }
    if (kaz_test::live_host_blocks() != 0) fail("library storage left allocated");
    return 0;
}
