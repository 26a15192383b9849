/*
 * Implements the kaz_host_* allocator functions on top of aligned_alloc and free, with all
 * bookkeeping in one shared Record. An allocate, zeroed or resize request first passes
 * next_request_refused(), which numbers it, and ends in hand_out(), which logs it and marks the
 * block live. Releases and successful resizes go through forget(), which aborts unless pointer and
 * size match a live block. After a null result the caller is expected to call
 * kaz_host_alloc_error(), which panics for a chosen refusal and aborts for a real failure.
 */
#include "recording_host.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "kaz_rt/panic.hpp"

namespace kaz_test {
namespace {

struct Record {
    std::vector<HostCall> calls;
    // Maps each live block to the size asked for, not the rounded size that aligned_block() really
    // takes.
    std::map<void*, std::uint64_t> live;
    std::int64_t live_bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t refused = 0;     // request number to refuse, 0 for none
    bool refusal_pending = false;  // the last request was the refused one
};

Record& record() {
    // Built on first use, so a call made during static initialisation already finds it.
    static Record r;
    return r;
}

bool next_request_refused() {
    Record& r = record();
    // Counting starts at 1, so a refused value of 0 matches no request. A request that goes
    // through clears the flag again.
    r.refusal_pending = ++r.requests == r.refused;
    return r.refusal_pending;
}

void* aligned_block(std::uint64_t size, std::uint64_t align) {
    // aligned_alloc wants a size that is a multiple of the alignment: with 16, a size of 20
    // becomes (20 + 15) / 16 * 16 = 32.
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Records a call that returned `ptr`, which is live from now on unless the call was refused.
void hand_out(HostCall::Kind kind, void* ptr, std::uint64_t size, std::uint64_t align) {
    Record& r = record();
    r.calls.push_back({kind, ptr, size, align});
    if (ptr == nullptr) return;
    r.live[ptr] = size;
    r.live_bytes += static_cast<std::int64_t>(size);
}

void forget(void* ptr, std::uint64_t size) {
    Record& r = record();
    auto it = r.live.find(ptr);
    if (it == r.live.end() || it->second != size) {
        std::fprintf(stderr, "recording host: release of %p (%llu bytes) that is not live\n", ptr,
                     static_cast<unsigned long long>(size));
        std::abort();
    }
    r.live.erase(it);
    r.live_bytes -= static_cast<std::int64_t>(size);
}

}  // namespace

const std::vector<HostCall>& host_calls() { return record().calls; }
std::int64_t live_host_bytes() { return record().live_bytes; }
std::size_t live_host_blocks() { return record().live.size(); }
// Clears the log only; live blocks and the request count carry on.
void reset_host_calls() { record().calls.clear(); }

std::uint64_t host_requests() { return record().requests; }

void refuse_request(std::uint64_t number) {
    Record& r = record();
    // Turned into an absolute number: after 7 requests, refuse_request(1) stores 8, which the next
    // request reaches.
    r.refused = number == 0 ? 0 : r.requests + number;
}

KazOwnedText owned_text(const char* text, std::uint64_t len, std::uint64_t capacity) {
    // No capacity means no allocation, so there is nothing to release. Otherwise len must not
    // exceed capacity.
    if (capacity == 0) return KazOwnedText{nullptr, 0, 0};
    auto* p = static_cast<std::uint8_t*>(kaz_host_alloc(capacity, 1));
    std::memcpy(p, text, len);
    return KazOwnedText{p, len, capacity};
}

}  // namespace kaz_test

using kaz_test::HostCall;

extern "C" void* kaz_host_alloc(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_test::next_request_refused() ? nullptr : kaz_test::aligned_block(size, align);
    kaz_test::hand_out(HostCall::Alloc, p, size, align);
    return p;
}

extern "C" void* kaz_host_alloc_zeroed(std::uint64_t size, std::uint64_t align) {
    void* p = kaz_test::next_request_refused() ? nullptr : kaz_test::aligned_block(size, align);
    if (p != nullptr) std::memset(p, 0, size);
    kaz_test::hand_out(HostCall::AllocZeroed, p, size, align);
    return p;
}

// A refused resize leaves the old block live, as the boundary promises.
extern "C" void* kaz_host_realloc(void* ptr, std::uint64_t old_size, std::uint64_t align,
                                  std::uint64_t new_size) {
    void* p = kaz_test::next_request_refused() ? nullptr : kaz_test::aligned_block(new_size, align);
    if (p != nullptr) {
        // Checks old_size before it is used to read the old block. A successful resize moves the
        // block, and is logged as one Realloc with no Dealloc.
        kaz_test::forget(ptr, old_size);
        std::memcpy(p, ptr, old_size < new_size ? old_size : new_size);
        std::free(ptr);
    }
    kaz_test::hand_out(HostCall::Realloc, p, new_size, align);
    return p;
}

extern "C" void kaz_host_dealloc(void* ptr, std::uint64_t size, std::uint64_t align) {
    // Must come before free, so that a wrong pointer or size aborts here and never reaches it.
    kaz_test::forget(ptr, size);
    kaz_test::record().calls.push_back({HostCall::Dealloc, ptr, size, align});
    std::free(ptr);
}

extern "C" void kaz_host_alloc_error(std::uint64_t size, std::uint64_t align) {
    if (kaz_test::record().refusal_pending) {
        // Cleared before the panic leaves the function, so one refusal excuses one failure.
        kaz_test::record().refusal_pending = false;
        KAZ_PANIC("test host refused %llu bytes (align %llu)", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(align));
    }
    std::fprintf(stderr, "recording host: allocation of %llu bytes (align %llu) failed\n",
                 static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
    std::abort();
}
