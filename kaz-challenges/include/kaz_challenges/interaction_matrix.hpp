#pragma once
// The interaction matrix of a challenge: side x side signed 32-bit entries, row after row in one
// block, so that each row is a view into it (the C boundary hands rows over as pointer and
// length into the same block).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace kaz_challenges::knapsack {

class InteractionMatrix {
public:
    InteractionMatrix() = default;
    // side x side zeros, aligned to a cache line. A block of a huge page or more comes straight
    // from the kernel, asked for huge pages: its pages are zero already and cost nothing until
    // written. A side whose block cannot be addressed or mapped throws std::bad_alloc.
    explicit InteractionMatrix(std::size_t side);
    // From rows, for small matrices built by hand: as many rows as each row has entries, else
    // std::invalid_argument.
    InteractionMatrix(std::initializer_list<std::initializer_list<std::int32_t>> rows);
    explicit InteractionMatrix(const std::vector<std::vector<std::int32_t>>& rows);

    InteractionMatrix(const InteractionMatrix& other);
    InteractionMatrix& operator=(const InteractionMatrix& other);
    InteractionMatrix(InteractionMatrix&& other) noexcept;
    InteractionMatrix& operator=(InteractionMatrix&& other) noexcept;
    ~InteractionMatrix() = default;

    // The number of rows, which is also the number of entries of each row.
    std::size_t size() const { return side_; }
    bool empty() const { return side_ == 0; }

    // Row i < size(); entry [i][j] is row(i)[j].
    std::span<const std::int32_t> row(std::size_t i) const {
        return {entries_.get() + i * side_, side_};
    }
    std::span<std::int32_t> row(std::size_t i) { return {entries_.get() + i * side_, side_}; }

    // Sets the entries below the diagonal in rows [first_row, last_row) to their mirrors above
    // it: [i][j] = [j][i] for j < i. The rows above last_row must hold their upper parts.
    void mirror_upper_triangle(std::size_t first_row, std::size_t last_row);

    friend bool operator==(const InteractionMatrix& a, const InteractionMatrix& b);

private:
    template <class Rows>
    static InteractionMatrix from_rows(const Rows& rows);

    struct Release {
        std::size_t bytes;
        void operator()(std::int32_t* entries) const noexcept;
    };
    std::unique_ptr<std::int32_t[], Release> entries_;
    std::size_t side_ = 0;
};

}  // namespace kaz_challenges::knapsack
