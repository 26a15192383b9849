#include "recording_host.hpp"

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>

namespace kaz_test {
namespace {

std::vector<HostCall>& calls() {
    static std::vector<HostCall> c;
    return c;
}
std::map<void*, std::uint64_t>& live() {
    static std::map<void*, std::uint64_t> l;
    return l;
}

void* aligned_block(std::uint64_t size, std::uint64_t align) {
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void forget(void* ptr, std::uint64_t size) {
    auto it = live().find(ptr);
    if (it == live().end() || it->second != size) {
        std::fprintf(stderr, "recording host: release of %p (%llu bytes) that is not live\n", ptr,
                     static_cast<unsigned long long>(size));
        std::abort();
    }
    live().erase(it);
}

}  // namespace

const std::vector<HostCall>& host_calls() { return calls(); }
std::int64_t live_host_bytes() {
    std::int64_t sum = 0;
    for (auto& [p, size] : live()) sum += static_cast<std::int64_t>(size);
    return sum;
}
std::size_t live_host_blocks() { return live().size(); }
void reset_host_calls() { calls().clear(); }

KazOwnedText owned_text(const char* text, std::uint64_t len, std::uint64_t capacity) {
    if (capacity == 0) return KazOwnedText{nullptr, 0, 0};
    auto* p = static_cast<std::uint8_t*>(kaz_host_alloc(capacity, 1));
    std::memcpy(p, text, len);
    return KazOwnedText{p, len, capacity};
}

}  // namespace kaz_test

using kaz_test::HostCall;

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_test::aligned_block(size, align);
    kaz_test::calls().push_back({HostCall::Alloc, p, size, align});
    kaz_test::live()[p] = size;
    return p;
}

extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_test::aligned_block(size, align);
    std::memset(p, 0, size);
    kaz_test::calls().push_back({HostCall::AllocZeroed, p, size, align});
    kaz_test::live()[p] = size;
    return p;
}

extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    kaz_test::forget(ptr, old_size);
    void* p = kaz_test::aligned_block(new_size, align);
    std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
    std::free(ptr);
    kaz_test::calls().push_back({HostCall::Realloc, p, new_size, align});
    kaz_test::live()[p] = new_size;
    return p;
}

extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t size, std::uint64_t align) {
    kaz_test::forget(ptr, size);
    kaz_test::calls().push_back({HostCall::Dealloc, ptr, size, align});
    std::free(ptr);
}

extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t align) {
    std::fprintf(stderr, "recording host: allocation of %llu bytes (align %llu) failed\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
    std::abort();
}
