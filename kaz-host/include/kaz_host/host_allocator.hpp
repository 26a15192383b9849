#pragma once
// Controls of the host allocator (the five kaz_host_* functions) for the process that runs a
// solve: a count of the bytes it holds for the plug-in, an optional limit on them, and what
// the allocation-failure function does.
#include <cstdint>
#include <optional>

namespace kaz_host {

// From this call on, the allocator records every block it hands out with the size asked for,
// counts those bytes as held until the block is released (whatever size the release names),
// and refuses (returns null) a request that would take them past `limit`; no limit when
// absent. Each call starts a fresh count: blocks obtained before it are not counted, and
// releasing one later changes nothing.
void count_plugin_memory(std::optional<std::uint64_t> limit);

struct PluginMemory {
    std::uint64_t held = 0;
    std::optional<std::uint64_t> limit;
    // Whether the latest request was refused because of the limit.
    bool refused_by_limit = false;
};
PluginMemory plugin_memory();

// kaz_host_alloc_error calls `handler` (which must not return) instead of printing the
// request to standard error and aborting.
using AllocationFailureHandler = void (*)(void* context, std::uint64_t size,
                                          std::uint64_t align);
void on_allocation_failure(AllocationFailureHandler handler, void* context);

}  // namespace kaz_host
