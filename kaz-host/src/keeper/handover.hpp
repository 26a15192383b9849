#pragma once
// An instance handed to a plug-in process: the challenge record the plug-in reads and all it
// points to, in a sealed memory file mapped read-only. The plug-in process inherits the
// mapping when it starts; neither it nor anyone else can write the file, so the keeper's own
// copy of the instance, which it evaluates against, is never in the plug-in's reach.
#include <cstddef>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_plugin.h"

namespace kaz_host::detail {

class HandedOver {
public:
    // Throws std::system_error when the memory file cannot be made, std::bad_alloc when it
    // cannot be mapped.
    explicit HandedOver(const kaz_challenges::knapsack::Challenge& challenge);
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    ~HandedOver();

    const KazChallenge& view() const { return *static_cast<const KazChallenge*>(mapping_); }

private:
    void* mapping_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace kaz_host::detail
