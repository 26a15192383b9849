#pragma once
#include <string>

#include "kaz_rt/panic.hpp"

namespace native_knapsack_test {

// The message of the panic that f raises, or "<no panic>".
template <class F>
std::string panic_message(F&& f) {
    try {
        f();
    } catch (const kaz_rt::Panic& p) {
        return p.message;
    }
    return "<no panic>";
}

}  // namespace native_knapsack_test
