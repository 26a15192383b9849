#pragma once
// What the JSON record targets share: reading the input, and the checks on a reader's refusal.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "check.hpp"

namespace kaz_fuzz {

// How a reader took one text: the record, or the kind and message of its refusal.
template <class Record>
struct Outcome {
    std::optional<Record> record;
    bool syntax_error = false;
    std::string message;
    bool operator==(const Outcome&) const = default;
};

// What `read` makes of the text. It may refuse only with JsonSyntaxError, and then a general
// JSON parser must refuse the text too, or with TextFormError, whose message is valid UTF-8, one
// printable line, and names `record` (e.g. "struct Challenge"). Text that the general parser
// refuses must not be accepted, nor text with a NUL byte, where that parser stops as if the text
// ended.
template <class Read>
auto read_json_record(std::string_view text, const std::string& record, Read read)
    -> Outcome<decltype(read(text))> {
    using kaz_challenges::knapsack::JsonSyntaxError;
    using kaz_challenges::knapsack::TextFormError;
    Outcome<decltype(read(text))> outcome;
    try {
        outcome.record = read(text);
    } catch (const JsonSyntaxError& error) {
        outcome.syntax_error = true;
        outcome.message = error.what();
        require(!nlohmann::json::accept(text) || contains(text, std::string_view("\0", 1)),
                "a syntax error is one to a general JSON parser");
    } catch (const TextFormError& error) {
        outcome.message = error.what();
        require(contains(error.what(), record), ("a refusal names " + record).c_str());
        require(valid_utf8(error.what()), "a refusal is valid UTF-8");
        require(printable(error.what()), "a refusal is one printable line");
    }
    if (outcome.record) {
        require(nlohmann::json::accept(text) && !contains(text, std::string_view("\0", 1)),
                "only JSON text is accepted");
    }
    return outcome;
}

}  // namespace kaz_fuzz
