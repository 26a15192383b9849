#pragma once
#include "kaz_plugin.h"
#include "kaz_rt/json.hpp"

namespace kaz_binary {

// Parses the text as exactly one JSON object into a key-sorted map; a repeated key keeps its
// last value. Malformed text (not one object, nesting to a 128th level, trailing characters,
// invalid UTF-8) panics. The text's storage is released in every case, at its full capacity:
// before returning, or while the panic unwinds. The struct is left empty.
kaz_rt::JsonMap parse_hyperparameters(KazOwnedText& text);

}  // namespace kaz_binary
