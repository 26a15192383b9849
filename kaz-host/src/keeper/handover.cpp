#include "handover.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

#include "kaz_host/fd.hpp"

namespace kaz_host::detail {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

constexpr std::size_t aligned(std::size_t offset, std::size_t alignment = 64) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Where each part lies in the file: the record first, then the row headers, the weights, the
// values and the matrix, each on a cache line of its own.
// The lists are as long as the challenge has them, which its invariants make equal.
struct Layout {
    Layout(std::size_t weights_count, std::size_t values_count, std::size_t side) {
        rows = aligned(sizeof(KazChallenge));
        weights = aligned(rows + side * sizeof(KazI32List));
        values = aligned(weights + weights_count * sizeof(std::uint32_t));
        matrix = aligned(values + values_count * sizeof(std::uint32_t));
        end = matrix + side * side * sizeof(std::int32_t);
    }
    std::size_t rows, weights, values, matrix, end;
};

void* map(int fd, std::size_t bytes, int protection) {
    void* at = mmap(nullptr, bytes, protection, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    return at;
}

}  // namespace

HandedOver::HandedOver(const kaz_challenges::knapsack::Challenge& challenge) {
    const std::size_t n = challenge.weights.size();
    const auto& values = challenge.interaction_values;
    const std::size_t side = values.size();
    const Layout layout(n, challenge.values.size(), side);
    bytes_ = layout.end;
    Fd file(memfd_create("kaz-instance", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0) fail("cannot make the memory file of an instance");
    if (ftruncate(file.get(), static_cast<off_t>(bytes_)) != 0)
        fail("cannot size the memory file of an instance");
    // The record's pointers point into the read-only mapping, at an address reserved now;
    // the file is written through a second one, unmapped before the seal (which no writable
    // mapping may outlive), and then mapped read-only at that address.
    void* reserved = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    mapping_ = reserved;
    auto* base = static_cast<const char*>(mapping_);
    auto* out = static_cast<char*>(map(file.get(), bytes_, PROT_READ | PROT_WRITE));

    auto* record = reinterpret_cast<KazChallenge*>(out);
    auto* rows = reinterpret_cast<KazI32List*>(out + layout.rows);
    auto* matrix = reinterpret_cast<const std::int32_t*>(base + layout.matrix);
    for (std::size_t i = 0; i < side; ++i) {
        rows[i] = KazI32List{matrix + i * side, side};
        std::memcpy(out + layout.matrix + i * side * sizeof(std::int32_t), values.row(i).data(),
                    values.row(i).size_bytes());
    }
    std::memcpy(out + layout.weights, challenge.weights.data(), n * sizeof(std::uint32_t));
    std::memcpy(out + layout.values, challenge.values.data(),
                challenge.values.size() * sizeof(std::uint32_t));
    std::memcpy(record->seed, challenge.seed.data(), sizeof record->seed);
    record->weights = KazU32List{reinterpret_cast<const std::uint32_t*>(base + layout.weights), n};
    record->values = KazU32List{reinterpret_cast<const std::uint32_t*>(base + layout.values),
                                challenge.values.size()};
    record->interaction_values =
        KazI32Rows{reinterpret_cast<const KazI32List*>(base + layout.rows), values.size()};
    record->num_items = challenge.num_items;
    record->max_weight = challenge.max_weight;
    munmap(out, bytes_);
    if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
        0) {
        munmap(mapping_, bytes_);
        fail("cannot seal the memory file of an instance");
    }
    if (mmap(mapping_, bytes_, PROT_READ, MAP_SHARED | MAP_FIXED, file.get(), 0) == MAP_FAILED) {
        munmap(mapping_, bytes_);
        throw std::bad_alloc();
    }
}

HandedOver::~HandedOver() { munmap(mapping_, bytes_); }

}  // namespace kaz_host::detail
