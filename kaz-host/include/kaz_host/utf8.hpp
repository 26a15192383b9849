#pragma once
// Well-formed UTF-8, for texts that come from plug-ins or from the user and end up in JSON or
// on a terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace kaz_host {

// The length of the well-formed sequence that starts `bytes` (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` with each byte that does not start a well-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// `text` safe to show on a terminal: each byte that does not belong to well-formed UTF-8, and
// each control character but tab, becomes \xNN, so that bad input cannot garble the screen
// or reach it as escape sequences.
std::string printable(std::string_view text);

}  // namespace kaz_host
