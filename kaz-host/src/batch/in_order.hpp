#pragma once
// Results in index order: each is handed on once it and all before it are in. Holds only
// those that wait for an earlier one.
#include <cstdint>
#include <map>
#include <string>

#include "kaz_host/batch.hpp"

namespace kaz_host::detail {

class InOrder {
public:
    InOrder(const BatchIndices& indices, BatchListener& listener)
        : indices_(indices), listener_(listener) {}

    void add(std::uint64_t position, std::string line) {
        waiting_.emplace(position, std::move(line));
        while (!waiting_.empty() && waiting_.begin()->first == next_) {
            emit_first();
            ++next_;
        }
    }
    // The first position not yet handed on.
    std::uint64_t next() const { return next_; }
    // The finished ones past a gap, after an interruption.
    void flush() {
        while (!waiting_.empty()) emit_first();
    }

private:
    void emit_first() {
        auto first = waiting_.begin();
        std::string line = std::move(first->second);
        std::uint64_t position = first->first;
        waiting_.erase(first);
        listener_.result(indices_.at(position), line);
    }
    const BatchIndices& indices_;
    BatchListener& listener_;
    std::map<std::uint64_t, std::string> waiting_;
    std::uint64_t next_ = 0;
};

}  // namespace kaz_host::detail
