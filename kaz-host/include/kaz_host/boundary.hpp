#pragma once
// C++ faces of the C boundary records: the challenge view, the solution callback, error
// values and hyperparameter text, each owning exactly what the boundary says it owns.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_plugin.h"

namespace kaz_host {

// A KazChallenge reading a Challenge in place. The row headers are owned here; the entries
// stay the Challenge's, which must outlive the view.
class ChallengeView {
public:
    explicit ChallengeView(const kaz_challenges::knapsack::Challenge& challenge);
    ChallengeView(const ChallengeView&) = delete;
    ChallengeView& operator=(const ChallengeView&) = delete;

    const KazChallenge& get() const { return view_; }

private:
    std::vector<KazI32List> rows_;
    KazChallenge view_{};
};

// The solution callback: keeps a copy of the reported items, in the reported order. A later
// report replaces an earlier one.
class SolutionCollector {
public:
    SolutionCollector() = default;
    SolutionCollector(const SolutionCollector&) = delete;
    SolutionCollector& operator=(const SolutionCollector&) = delete;

    // Valid while this collector lives.
    KazSaveSolution callback() { return KazSaveSolution{&save, this}; }
    const std::optional<std::vector<std::uint64_t>>& items() const { return items_; }

private:
    static KazError* save(void* context, const KazSolution* solution) noexcept;
    std::optional<std::vector<std::uint64_t>> items_;
};

// An error value allocated through the host allocator, released the same way.
KazError* make_error(std::string_view message);
struct ErrorRelease {
    void operator()(KazError* error) const noexcept;
};
using OwnedError = std::unique_ptr<KazError, ErrorRelease>;
inline std::string_view error_message(const KazError& error) {
    return std::string_view(error.message, error.len);
}

// A hyperparameter text in storage from kaz_host_alloc(capacity, 1), capacity = its length;
// an empty text has no storage. Released here unless handed over to a plug-in.
class OwnedText {
public:
    explicit OwnedText(std::string_view text);
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText();

    // From now on the plug-in owns the storage.
    KazOwnedText* hand_over();

private:
    KazOwnedText text_{};
    bool handed_over_ = false;
};

}  // namespace kaz_host
