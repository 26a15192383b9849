#pragma once
// The page's one script, inline: sorting, filtering and CSV of the instance tables. The page's
// Content-Security-Policy allows it by its digest and nothing else.
#include <string>
#include <string_view>

namespace kaz_report {

// The text of src/table_script.js.
extern const std::string_view table_script;

// The policy's source expression that allows exactly the inline script `script`:
// 'sha256-' and the Base64 of its SHA-256, in quotes.
std::string script_hash_source(std::string_view script);

}  // namespace kaz_report
