#pragma once
// The host allocator's table of live blocks: the address of each and the size asked for it,
// in one flat array. Open addressing with linear probing; a removal shifts later entries back
// rather than leaving a mark, so that recording and forgetting a block allocate nothing, and
// only growing the table does.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace kaz_host::detail {

class BlockTable {
public:
    // Room for one more entry; false when the table would have to grow and cannot.
    bool make_room() {
        if ((count_ + 1) * 4 <= slots_.size() * 3) return true;
        try {
            grow();
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // After make_room(), for a block not in the table.
    void insert(void* block, std::uint64_t size) {
        std::size_t i = home(block);
        while (slots_[i].block != nullptr) i = next(i);
        slots_[i] = Slot{block, size};
        ++count_;
    }
    std::optional<std::uint64_t> find(void* block) const {
        if (count_ == 0) return std::nullopt;
        for (std::size_t i = home(block); slots_[i].block != nullptr; i = next(i))
            if (slots_[i].block == block) return slots_[i].size;
        return std::nullopt;
    }
    void erase(void* block) {
        if (count_ == 0) return;
        std::size_t hole = home(block);
        while (slots_[hole].block != nullptr && slots_[hole].block != block) hole = next(hole);
        if (slots_[hole].block == nullptr) return;
        // An entry after the hole moves into it unless its home lies between the two (going
        // round the end of the array).
        for (std::size_t j = next(hole); slots_[j].block != nullptr; j = next(j)) {
            std::size_t h = home(slots_[j].block);
            bool stays = hole <= j ? hole < h && h <= j : hole < h || h <= j;
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = Slot{};
        --count_;
    }
    void clear() {
        if (count_ == 0) return;
        std::fill(slots_.begin(), slots_.end(), Slot{});
        count_ = 0;
    }

    std::size_t slots() const { return slots_.size(); }
    // Where the search for `block` starts: its address by Fibonacci hashing, the top bits of
    // the product.
    static constexpr std::uint64_t fibonacci = 0x9e3779b97f4a7c15ull;
    std::size_t home(void* block) const {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(block) * fibonacci) >>
                                        shift_);
    }

private:
    struct Slot {
        void* block = nullptr;
        std::uint64_t size = 0;
    };
    std::size_t next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
    void grow() {
        std::vector<Slot> bigger(slots_.empty() ? 64 : 2 * slots_.size());
        std::vector<Slot> old = std::exchange(slots_, std::move(bigger));
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
        count_ = 0;
        for (const Slot& slot : old)
            if (slot.block != nullptr) insert(slot.block, slot.size);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    unsigned shift_ = 64;
};

}  // namespace kaz_host::detail
