#include "kaz_challenges/interaction_matrix.hpp"

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace kaz_challenges::knapsack {
namespace {

constexpr std::size_t cache_line = 64;
// Blocks from this size on are mapped on their own, on a boundary of the huge page they ask for:
// a 100 MB matrix costs some 25000 faults of small pages, about 80 ms here, and 50 huge ones.
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

std::size_t block_bytes(std::size_t side) {
    std::size_t entries = 0;
    if (__builtin_mul_overflow(side, side, &entries) ||
        entries > (SIZE_MAX - 2 * huge_page) / sizeof(std::int32_t)) {
        throw std::bad_alloc();
    }
    return entries * sizeof(std::int32_t);
}

std::int32_t* allocate_zeros(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < huge_page) {
        void* block = std::aligned_alloc(cache_line, round_up(bytes, cache_line));
        if (block == nullptr) throw std::bad_alloc();
        std::memset(block, 0, bytes);
        return static_cast<std::int32_t*>(block);
    }
    // One huge page more than needed, so that a boundary lies inside; the ends go back.
    const std::size_t length = round_up(bytes, huge_page);
    const std::size_t mapped = length + huge_page;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const first = static_cast<char*>(raw);
    char* const start = first + (huge_page - reinterpret_cast<std::uintptr_t>(first) % huge_page) % huge_page;
    if (start != first) munmap(first, static_cast<std::size_t>(start - first));
    char* const end = start + length;
    if (end != first + mapped) munmap(end, static_cast<std::size_t>(first + mapped - end));
    // A hint only: without huge pages the block works the same, with more faults.
    madvise(start, length, MADV_HUGEPAGE);
    return reinterpret_cast<std::int32_t*>(start);
}

// The 4 x 4 block at `to` is the transpose of the one at `from`; rows lie `stride` apart.
void transpose_block(const std::int32_t* from, std::int32_t* to, std::size_t stride) {
#if defined(__SSE2__)
    const auto load = [&](std::size_t r) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + r * stride));
    };
    const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    const __m128i low01 = _mm_unpacklo_epi32(r0, r1), low23 = _mm_unpacklo_epi32(r2, r3);
    const __m128i high01 = _mm_unpackhi_epi32(r0, r1), high23 = _mm_unpackhi_epi32(r2, r3);
    const auto store = [&](std::size_t r, __m128i row) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + r * stride), row);
    };
    store(0, _mm_unpacklo_epi64(low01, low23));
    store(1, _mm_unpackhi_epi64(low01, low23));
    store(2, _mm_unpacklo_epi64(high01, high23));
    store(3, _mm_unpackhi_epi64(high01, high23));
#else
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) to[c * stride + r] = from[r * stride + c];
    }
#endif
}

}  // namespace

void InteractionMatrix::Release::operator()(std::int32_t* entries) const noexcept {
    if (entries == nullptr) return;
    if (bytes < huge_page) {
        std::free(entries);
    } else {
        munmap(entries, round_up(bytes, huge_page));
    }
}

InteractionMatrix::InteractionMatrix(std::size_t side) : side_(side) {
    const std::size_t bytes = block_bytes(side);
    entries_ = {allocate_zeros(bytes), Release{bytes}};
}

template <class Rows>
InteractionMatrix InteractionMatrix::from_rows(const Rows& rows) {
    InteractionMatrix matrix(rows.size());
    std::size_t i = 0;
    for (const auto& entries : rows) {
        if (entries.size() != matrix.side_) {
            throw std::invalid_argument("an interaction matrix has as many entries in each row as "
                                        "it has rows");
        }
        std::copy(entries.begin(), entries.end(), matrix.row(i++).begin());
    }
    return matrix;
}

InteractionMatrix::InteractionMatrix(std::initializer_list<std::initializer_list<std::int32_t>> rows)
    : InteractionMatrix(from_rows(rows)) {}

InteractionMatrix::InteractionMatrix(const std::vector<std::vector<std::int32_t>>& rows)
    : InteractionMatrix(from_rows(rows)) {}

InteractionMatrix::InteractionMatrix(const InteractionMatrix& other) : InteractionMatrix(other.side_) {
    if (side_ != 0) std::memcpy(entries_.get(), other.entries_.get(), entries_.get_deleter().bytes);
}

InteractionMatrix& InteractionMatrix::operator=(const InteractionMatrix& other) {
    if (this != &other) *this = InteractionMatrix(other);
    return *this;
}

InteractionMatrix::InteractionMatrix(InteractionMatrix&& other) noexcept
    : entries_(std::move(other.entries_)), side_(std::exchange(other.side_, 0)) {}

InteractionMatrix& InteractionMatrix::operator=(InteractionMatrix&& other) noexcept {
    entries_ = std::move(other.entries_);
    side_ = std::exchange(other.side_, 0);
    return *this;
}

bool operator==(const InteractionMatrix& a, const InteractionMatrix& b) {
    return a.side_ == b.side_ &&
           (a.side_ == 0 ||
            std::memcmp(a.entries_.get(), b.entries_.get(), a.entries_.get_deleter().bytes) == 0);
}

void InteractionMatrix::mirror_upper_triangle(std::size_t first_row, std::size_t last_row) {
    const std::size_t n = side_;
    std::int32_t* const m = entries_.get();
    constexpr std::size_t band = 32;     // rows written together
    constexpr std::size_t ahead = 16;    // rows read ahead of the copy
    for (std::size_t top = first_row; top < last_row; top += band) {
        const std::size_t bottom = std::min(last_row, top + band);
        const std::size_t whole = top + (bottom - top) / 4 * 4;  // rows in whole groups of 4
        // The band's rows left of `top`, 4 x 4 blocks at a time from the columns above: each
        // line of the band is written while it is in cache, and the runs of the rows above,
        // a row apart, are fetched ahead.
        std::size_t column = 0;
        for (; column + 4 <= top; column += 4) {
            if (column + ahead < top) {
                for (std::size_t r = 0; r < 4; ++r) {
                    const std::int32_t* run = m + (column + ahead + r) * n + top;
                    for (std::size_t k = 0; k < bottom - top; k += 16) __builtin_prefetch(run + k);
                    __builtin_prefetch(run + (bottom - top) - 1);
                }
            }
            for (std::size_t row = top; row < whole; row += 4) {
                transpose_block(m + column * n + row, m + row * n + column, n);
            }
        }
        // What is left: columns past the last whole block, and rows past the last whole group.
        for (std::size_t row = top; row < bottom; ++row) {
            for (std::size_t c = row < whole ? column : 0; c < row; ++c) m[row * n + c] = m[c * n + row];
        }
    }
}

}  // namespace kaz_challenges::knapsack
