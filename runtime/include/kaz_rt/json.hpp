#pragma once
// JSON values held by the plug-in (the hyperparameter map), all storage metered.
#include <cstdint>

#include "kaz_rt/vec.hpp"

namespace kaz_rt {

struct JsonMember;

struct JsonValue {
    enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Double, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double double_value = 0;
    Vec<char> string;          // Kind::String
    Vec<JsonValue> array;      // Kind::Array
    Vec<JsonMember> object;    // Kind::Object, sorted by key, keys distinct
};

struct JsonMember {
    Vec<char> key;
    JsonValue value;
};

// A JSON object held as members sorted by key (bytewise); the hyperparameter map.
using JsonMap = Vec<JsonMember>;

}  // namespace kaz_rt
