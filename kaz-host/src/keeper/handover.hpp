#pragma once
// How an instance reaches a plug-in process, out of reach of the keeper's own copy, which it
// evaluates against. A process started after the instance was made inherits it: its copy of
// the keeper's memory is its own, so whatever it writes there stays there. One started
// before (a keeper starts the next while one solves) is sent the instance's numbers in a
// sealed memory file, which nobody can write once it is made, and maps it read-only into the
// room it made for it. Either way the plug-in process points a challenge record of its own
// into that copy.
#include <cstddef>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/fd.hpp"
#include "kaz_plugin.h"

namespace kaz_host::detail {

// In the keeper: the memory file of an instance.
class HandedOver {
public:
    // Throws std::system_error when the memory file cannot be made.
    explicit HandedOver(const kaz_challenges::knapsack::Challenge& challenge);
    // The size of that file, without making it.
    static std::size_t bytes_for(const kaz_challenges::knapsack::Challenge& challenge);
    // The sealed memory file, close-on-exec.
    int fd() const { return file_.get(); }

private:
    Fd file_;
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

// In the plug-in process: the record of an instance sent in a memory file (one inherited is
// read through a ChallengeView, kaz_host/boundary.hpp).
class InstanceView {
public:
    // The memory file at `fd`, mapped read-only into `room`. Throws std::system_error when
    // the file cannot be mapped there or is not one a keeper made.
    InstanceView(int fd, const InstanceRoom& room);
    InstanceView(const InstanceView&) = delete;
    InstanceView& operator=(const InstanceView&) = delete;

    const KazChallenge& record() const { return record_; }

private:
    void point_rows(const std::int32_t* matrix, std::size_t side);

    std::vector<KazI32List> rows_;
    KazChallenge record_{};
};

}  // namespace kaz_host::detail
