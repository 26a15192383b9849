// The host allocator that every plug-in imports. Blocks come from the C heap: malloc when its
// own alignment suffices, aligned_alloc beyond that. Once counting is on (a plug-in process),
// every block is recorded with its size, so the bytes held are the allocator's own figure and
// a memory limit can refuse a request by returning null.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "block_table.hpp"
#include "kaz_host/host_allocator.hpp"
#include "kaz_plugin.h"

namespace {

using kaz_host::detail::BlockTable;

constexpr std::uint64_t malloc_alignment = alignof(std::max_align_t);
constexpr std::uint64_t largest_block = PTRDIFF_MAX;

bool is_power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// aligned_alloc wants the size to be a multiple of the alignment; a size of 0 still gets a
// distinct block.
void* obtain(std::uint64_t size, std::uint64_t align) {
    if (!is_power_of_two(align) || size > largest_block - align) return nullptr;
    if (size == 0) size = 1;
    if (align <= malloc_alignment) return std::malloc(size);
    return std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
}

void* resize(void* ptr, std::uint64_t old_size, std::uint64_t align, std::uint64_t new_size) {
    if (!is_power_of_two(align) || new_size > largest_block - align) return nullptr;
    if (align <= malloc_alignment && new_size != 0) return std::realloc(ptr, new_size);
    void* moved = obtain(new_size, align);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, ptr, old_size < new_size ? old_size : new_size);
    std::free(ptr);
    return moved;
}

// The live blocks obtained since counting began, and their total. Sizes are the ones asked
// for, so a release that names another size cannot skew the count.
class Ledger {
public:
    void restart(std::optional<std::uint64_t> limit) {
        std::lock_guard lock(mutex_);
        blocks_.clear();
        held_ = 0;
        limit_ = limit;
        refused_by_limit_ = false;
    }

    kaz_host::PluginMemory state() {
        std::lock_guard lock(mutex_);
        return {held_, limit_, refused_by_limit_};
    }

    void* allocate(std::uint64_t size, std::uint64_t align) {
        std::lock_guard lock(mutex_);
        if (!admit(held_, size) || !blocks_.make_room()) return nullptr;
        void* block = obtain(size, align);
        if (block != nullptr) record(block, size);
        return block;
    }

    void* reallocate(void* ptr, std::uint64_t old_size, std::uint64_t align,
                     std::uint64_t new_size) {
        std::lock_guard lock(mutex_);
        if (!blocks_.make_room()) return nullptr;
        std::optional<std::uint64_t> known = blocks_.find(ptr);
        std::uint64_t counted = known.value_or(0);
        if (!admit(held_ - counted, new_size)) return nullptr;
        void* moved = resize(ptr, old_size, align, new_size);
        if (moved == nullptr) return nullptr;
        if (known) blocks_.erase(ptr);
        held_ -= counted;
        record(moved, new_size);
        return moved;
    }

    void forget(void* ptr) {
        std::lock_guard lock(mutex_);
        std::optional<std::uint64_t> known = blocks_.find(ptr);
        if (!known) return;
        held_ -= *known;
        blocks_.erase(ptr);
    }

private:
    // Whether `size` more bytes on top of `held` stay within the limit; remembers the answer
    // for the failure report.
    bool admit(std::uint64_t held, std::uint64_t size) {
        refused_by_limit_ = limit_ && (held > *limit_ || size > *limit_ - held);
        return !refused_by_limit_;
    }

    // After blocks_.make_room(), so that no block is handed out uncounted.
    void record(void* block, std::uint64_t size) {
        blocks_.insert(block, size);
        held_ += size;
    }

    std::mutex mutex_;
    BlockTable blocks_;
    std::uint64_t held_ = 0;
    std::optional<std::uint64_t> limit_;
    bool refused_by_limit_ = false;
};

// Never destroyed: a plug-in that ends the process with exit() may still release blocks
// while exit handlers run.
Ledger& ledger() {
    static Ledger* const instance = new Ledger;
    return *instance;
}

// Off in every process until count_plugin_memory is called, so a host that never limits
// pays nothing.
std::atomic<bool> counting{false};

kaz_host::AllocationFailureHandler failure_handler = nullptr;
void* failure_context = nullptr;

}  // namespace

namespace kaz_host {

void count_plugin_memory(std::optional<std::uint64_t> limit) {
    ledger().restart(limit);
    counting.store(true);
}

PluginMemory plugin_memory() {
    if (!counting.load()) return {};
    return ledger().state();
}

void on_allocation_failure(AllocationFailureHandler handler, void* context) {
    failure_handler = handler;
    failure_context = context;
}

}  // namespace kaz_host

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) {
    if (!counting.load(std::memory_order_relaxed)) return obtain(size, align);
    return ledger().allocate(size, align);
}

extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_host_alloc(size, align);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    if (!counting.load(std::memory_order_relaxed)) return resize(ptr, old_size, align, new_size);
    return ledger().reallocate(ptr, old_size, align, new_size);
}

extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t, std::uint64_t) {
    if (counting.load(std::memory_order_relaxed)) ledger().forget(ptr);
    std::free(ptr);
}

extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t align) {
    if (failure_handler != nullptr) failure_handler(failure_context, size, align);
    std::fprintf(stderr, "kaz host: allocation of %llu bytes (alignment %llu) failed\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
    std::abort();
}
