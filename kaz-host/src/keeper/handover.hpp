#pragma once
// An instance handed to a plug-in process: the challenge's numbers in a sealed memory file,
// which nobody can write once it is made. The keeper sends the file to the plug-in process,
// which maps it read-only and points a challenge record of its own into it; the keeper's own
// copy of the instance, which it evaluates against, is never in the plug-in's reach.
#include <cstddef>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/fd.hpp"
#include "kaz_plugin.h"

namespace kaz_host::detail {

// In the keeper.
class HandedOver {
public:
    // Throws std::system_error when the memory file cannot be made, std::bad_alloc when it
    // cannot be mapped to be written.
    explicit HandedOver(const kaz_challenges::knapsack::Challenge& challenge);
    // The sealed memory file, close-on-exec, and its size.
    int fd() const { return file_.get(); }
    std::size_t bytes() const { return bytes_; }

private:
    Fd file_;
    std::size_t bytes_ = 0;
};

// In the plug-in process: address space set apart for an instance of up to `bytes`, before its
// address space is bounded, so that the instance fits whatever the plug-in's load-time code
// takes meanwhile.
class InstanceRoom {
public:
    // Throws std::bad_alloc when the room cannot be had.
    explicit InstanceRoom(std::size_t bytes);
    void* at() const { return at_; }
    std::size_t bytes() const { return bytes_; }

private:
    void* at_ = nullptr;
    std::size_t bytes_ = 0;
};

// In the plug-in process: the record of the instance in the file at `fd`, mapped read-only
// into `room`.
class InstanceView {
public:
    // Throws std::system_error when the file cannot be mapped there or is not one a keeper
    // made.
    InstanceView(int fd, const InstanceRoom& room);
    InstanceView(const InstanceView&) = delete;
    InstanceView& operator=(const InstanceView&) = delete;

    const KazChallenge& record() const { return record_; }

private:
    std::vector<KazI32List> rows_;
    KazChallenge record_{};
};

}  // namespace kaz_host::detail
