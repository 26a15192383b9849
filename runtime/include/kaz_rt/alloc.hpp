#pragma once
// The plug-in's one road to memory: the metered front end over the host allocator.
// Each call first updates the memory counters, then calls the host; a null answer from
// the host goes to the host's allocation-failure function, which does not return.
#include <cstddef>

namespace kaz_rt {

void* allocate(std::size_t size, std::size_t align);
void* allocate_zeroed(std::size_t size, std::size_t align);
void* reallocate(void* ptr, std::size_t old_size, std::size_t align, std::size_t new_size);
void release(void* ptr, std::size_t size, std::size_t align);

}  // namespace kaz_rt
