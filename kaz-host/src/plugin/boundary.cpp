/*
 * Builds the C structures that cross between host and plug-in, and settles who owns the memory
 * behind them. The challenge goes in as borrowed pointers, while a reported solution is copied
 * into the host's own storage. Errors and text come from kaz_host_alloc, so either side can
 * release them through the same allocator.
 */
#include "kaz_host/boundary.hpp"

#include <cstring>
#include <new>

namespace kaz_host {

ChallengeView::ChallengeView(const kaz_challenges::knapsack::Challenge& challenge) {
    const kaz_challenges::knapsack::InteractionMatrix& matrix = challenge.interaction_values;
    rows_.reserve(matrix.size());
    for (std::size_t i = 0; i < matrix.size(); ++i)
        rows_.push_back(KazI32List{matrix.row(i).data(), matrix.row(i).size()});
    // Only the seed is copied; the other fields point into the challenge, which must outlive this
    // view.
    std::memcpy(view_.seed, challenge.seed.data(), sizeof view_.seed);
    view_.weights = KazU32List{challenge.weights.data(), challenge.weights.size()};
    view_.values = KazU32List{challenge.values.data(), challenge.values.size()};
    // Taken after the loop, since growth of rows_ would move its storage.
    view_.interaction_values = KazI32Rows{rows_.data(), rows_.size()};
    view_.num_items = challenge.num_items;
    view_.max_weight = challenge.max_weight;
}

KazError* SolutionCollector::save(void* context, const KazSolution* solution) noexcept {
    // A null item pointer is accepted with a length of 0, which records an empty solution.
    if (solution == nullptr || (solution->len != 0 && solution->items == nullptr))
        return make_error("kaz host: the reported solution has no item list");
    try {
        auto* self = static_cast<SolutionCollector*>(context);
        self->items_.emplace(solution->items, solution->items + solution->len);
        return nullptr;
    } catch (const std::bad_alloc&) {
        return make_error("kaz host: out of memory while recording the solution");
    }
}

KazError* make_error(std::string_view message) {
    auto* error = static_cast<KazError*>(
        kaz_host_alloc(kaz_error_size(message.size()), KAZ_ERROR_ALIGN));
    // Does not return, so error is non-null below.
    if (error == nullptr) kaz_host_alloc_error(kaz_error_size(message.size()), KAZ_ERROR_ALIGN);
    error->len = message.size();
    std::memcpy(error->message, message.data(), message.size());
    error->message[message.size()] = '\0';
    return error;
}

void ErrorRelease::operator()(KazError* error) const noexcept {
    // The block size is worked out again from len, so len must still be what make_error stored.
    kaz_host_dealloc(error, kaz_error_size(error->len), KAZ_ERROR_ALIGN);
}

OwnedText::OwnedText(std::string_view text) {
    if (text.empty()) return;
    auto* storage = static_cast<std::uint8_t*>(kaz_host_alloc(text.size(), 1));
    if (storage == nullptr) throw std::bad_alloc();
    std::memcpy(storage, text.data(), text.size());
    text_ = KazOwnedText{storage, text.size(), text.size()};
}

OwnedText::~OwnedText() {
    // Once handed over, the block is the receiver's to free; freeing it here too would be a double
    // free.
    if (!handed_over_ && text_.capacity != 0) kaz_host_dealloc(text_.ptr, text_.capacity, 1);
}

KazOwnedText* OwnedText::hand_over() {
    handed_over_ = true;
    return &text_;
}

}  // namespace kaz_host
