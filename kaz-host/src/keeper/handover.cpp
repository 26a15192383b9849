/*
 * Carries an instance between processes as one flat file: a raw Header, then the weights, the
 * values and the matrix. Only the list lengths travel; both sides derive the offsets from them
 * through Layout. The sender sizes a memory file, writes each part at its offset and seals it
 * last. The receiver reserves address space first, later maps the file over the start of it and
 * points its record into that mapping, copying no list.
 */
#include "handover.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

namespace kaz_host::detail {
namespace {

// The default argument reads errno at the call, so fail must directly follow the system call that
// set it; checks of the file's size pass EINVAL, since no call failed there.
[[noreturn]] void fail(const char* what, int error = errno) {
    throw std::system_error(error, std::generic_category(), what);
}

// Rounds up to a multiple: 72 gives (72 + 63) / 64 * 64 = 128, and 128 stays 128.
constexpr std::size_t aligned(std::size_t offset, std::size_t alignment = 64) {
    return (offset + alignment - 1) / alignment * alignment;
}

// What the file begins with; the lists follow, each on a cache line of its own.
struct Header {
    std::uint8_t seed[32];
    std::uint64_t num_items;
    std::uint32_t max_weight;
    std::uint64_t weights;  // how many of each
    std::uint64_t values;
    std::uint64_t side;     // of the square matrix
};

// With a 72-byte header, 3 weights, 3 values and a side of 3, the weights start at 128, the values
// at aligned(140) = 192, the matrix at aligned(204) = 256, and end is 256 + 36 = 292, the exact
// file size.
struct Layout {
    explicit Layout(const Header& h) {
        weights = aligned(sizeof(Header));
        values = aligned(weights + h.weights * sizeof(std::uint32_t));
        matrix = aligned(values + h.values * sizeof(std::uint32_t));
        end = matrix + h.side * h.side * sizeof(std::int32_t);
    }
    std::size_t weights, values, matrix, end;
};

Header header_of(const kaz_challenges::knapsack::Challenge& challenge) {
    Header header{};
    std::memcpy(header.seed, challenge.seed.data(), sizeof header.seed);
    header.num_items = challenge.num_items;
    header.max_weight = challenge.max_weight;
    header.weights = challenge.weights.size();
    header.values = challenge.values.size();
    header.side = challenge.interaction_values.size();
    return header;
}

}  // namespace

std::size_t HandedOver::bytes_for(const kaz_challenges::knapsack::Challenge& challenge) {
    return Layout(header_of(challenge)).end;
}

HandedOver::HandedOver(const kaz_challenges::knapsack::Challenge& challenge)
    : file_(memfd_create("kaz-instance", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    if (file_.get() < 0) fail("cannot make the memory file of an instance");
    const auto& matrix = challenge.interaction_values;
    const Header header = header_of(challenge);
    const Layout layout(header);
    if (ftruncate(file_.get(), static_cast<off_t>(layout.end)) != 0)
        fail("cannot size the memory file of an instance");
    // Written, not mapped: no writable mapping may outlive the seal, and writing takes the
    // pages in fewer steps than faulting them in.
    auto put = [&](std::size_t offset, const void* bytes, std::size_t size) {
        const auto* from = static_cast<const char*>(bytes);
        // pwrite may take only part of the bytes, so each round moves on by what was written; an
        // empty list writes nothing.
        while (size > 0) {
            ssize_t n = pwrite(file_.get(), from, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot write the memory file of an instance");
            from += n;
            offset += static_cast<std::size_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    };
    put(0, &header, sizeof header);
    put(layout.weights, challenge.weights.data(), header.weights * sizeof(std::uint32_t));
    put(layout.values, challenge.values.data(), header.values * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < header.side; ++i)
        put(layout.matrix + i * header.side * sizeof(std::int32_t), matrix.row(i).data(),
            matrix.row(i).size_bytes());
    // Comes after the last put, since F_SEAL_WRITE makes further writes fail. The size seals keep
    // the file as long as the receiver's fstat finds it, and F_SEAL_SEAL fixes the set of seals.
    if (fcntl(file_.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) !=
        0)
        fail("cannot seal the memory file of an instance");
}

InstanceRoom::InstanceRoom(std::size_t bytes) : bytes_(bytes) {
    // mmap refuses a length of zero; a room of 0 bytes then makes InstanceView turn down whatever
    // file it is given.
    if (bytes == 0) return;
    at_ = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at_ == MAP_FAILED) throw std::bad_alloc();
}

InstanceView::InstanceView(int fd, const InstanceRoom& room) {
    struct stat st {};
    if (fstat(fd, &st) != 0) fail("cannot map the instance");
    const auto bytes = static_cast<std::size_t>(st.st_size);
    Header header{};
    // Must precede the mapping: MAP_FIXED replaces whatever lies in its range, so a file larger
    // than the room would displace neighbouring mappings.
    if (bytes < sizeof header || bytes > room.bytes())
        fail("the instance's memory file does not fit the room made for it", EINVAL);
    // Into the room, whose part it takes.
    void* mapping =
        mmap(room.at(), bytes, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0);
    if (mapping == MAP_FAILED) fail("cannot map the instance");
    const auto* base = static_cast<const char*>(mapping);
    std::memcpy(&header, base, sizeof header);
    const Layout layout(header);
    if (layout.end != bytes) fail("the instance's memory file is cut short", EINVAL);
    point_rows(reinterpret_cast<const std::int32_t*>(base + layout.matrix), header.side);
    std::memcpy(record_.seed, header.seed, sizeof record_.seed);
    record_.weights = {reinterpret_cast<const std::uint32_t*>(base + layout.weights),
                       header.weights};
    record_.values = {reinterpret_cast<const std::uint32_t*>(base + layout.values), header.values};
    record_.num_items = header.num_items;
    record_.max_weight = header.max_weight;
}

// The record points at the elements of rows_, so rows_ must not be resized afterwards. With a side
// of 3, row 2 starts at element 6.
void InstanceView::point_rows(const std::int32_t* matrix, std::size_t side) {
    rows_.resize(side);
    for (std::size_t i = 0; i < side; ++i) rows_[i] = {matrix + i * side, side};
    record_.interaction_values = {rows_.data(), side};
}

}  // namespace kaz_host::detail
