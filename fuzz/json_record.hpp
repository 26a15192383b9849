#pragma once
// What the JSON record targets share: parsing the input, and the checks on a reader's refusal.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "check.hpp"

namespace kaz_fuzz {

// The record `read` makes of the input's JSON document, or nullopt when the input is refused.
// Parsing may fail only with the parser's documented errors, reading only with TextFormError;
// a refusal is valid UTF-8, one printable line, and names `record` (e.g. "struct Challenge").
template <class Read>
auto read_json_record(const std::uint8_t* data, std::size_t size, const std::string& record,
                      Read read) -> std::optional<decltype(read(std::declval<nlohmann::json>()))> {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(data, data + size);
    } catch (const nlohmann::json::parse_error&) {
        return std::nullopt;
    } catch (const nlohmann::json::out_of_range&) {  // a number beyond double's range
        return std::nullopt;
    }
    try {
        return read(document);
    } catch (const kaz_challenges::knapsack::TextFormError& error) {
        require(contains(error.what(), record), ("a refusal names " + record).c_str());
        require(valid_utf8(error.what()), "a refusal is valid UTF-8");
        require(printable(error.what()), "a refusal is one printable line");
        return std::nullopt;
    }
}

}  // namespace kaz_fuzz
