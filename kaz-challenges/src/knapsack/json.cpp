// The JSON records of Challenge and SolutionData: named fields, every one required, no others.
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "kaz_challenges/knapsack.hpp"
#include "quoted_input.hpp"

namespace kaz_challenges::knapsack {
namespace {

using nlohmann::json;

// The kind of a JSON value, with the value itself when it is short enough to quote.
std::string describe(const json& value) {
    // Containers are named by type alone, so a wrong value that is a whole matrix is not written
    // out as text just to be cut.
    if (value.is_object() || value.is_array() || value.is_null()) return value.type_name();
    std::string text = value.dump();
    // The limit holds with the dots included: 37 bytes and "..." make 40. If a three-byte
    // character fills bytes 36 to 38, text[37] is a continuation byte, so the cut moves back to 36
    // and the whole character goes. The loop ends because the dump of a scalar begins with an
    // ASCII character.
    if (text.size() > 40) {
        // Cut before a character, not inside one, so the message stays valid UTF-8.
        std::size_t cut = 37;
        while ((static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return std::string(value.type_name()) + " " + text;
}

// "a signed 32-bit integer", or "signed 32-bit integers" for a list of them.
template <class T>
std::string integer_kind(bool plural = false) {
    const char* sign = std::is_signed_v<T> ? "signed " : "unsigned ";
    const char* article = plural ? "" : std::is_signed_v<T> ? "a " : "an ";
    // The inner parentheses make a std::string first; `article + sign` alone would add two
    // pointers, which does not compile. For std::uint32_t this gives "an unsigned 32-bit integer".
    return article + (sign + std::to_string(8 * sizeof(T))) + "-bit integer" + (plural ? "s" : "");
}

// The value as a T, or nothing when it is no integer or does not fit. No conversion is made to
// help it: 3.0 is refused for being a float, and for std::uint32_t both 4294967296 and -1 are out
// of range.
template <class T>
std::optional<T> to_integer(const json& value) {
    // The unsigned test has to come first, since is_number_integer() is true for unsigned numbers
    // too, and one above the signed 64-bit maximum would turn negative if read as std::int64_t.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    }
    return std::nullopt;
}

std::string indexed(std::string_view field, std::size_t index) {
    return std::string(field) + "[" + std::to_string(index) + "]";
}

// One JSON object read as a record of named fields; every error names the record.
class RecordReader {
public:
    // Once this returns, the object has exactly the listed fields, which the accessors below rely
    // on. Unknown keys are looked for before missing ones, so a misspelt name is reported as
    // itself and not as the absence of the right one. The reader keeps a reference, so the JSON
    // object must outlive it.
    RecordReader(const json& object, std::string_view record,
                 std::initializer_list<std::string_view> fields)
        : object_(object), record_(record) {
        if (!object.is_object()) {
            fail("invalid type: " + describe(object) + ", expected struct " + record_);
        }
        for (const auto& [key, value] : object.items()) {
            if (std::find(fields.begin(), fields.end(), key) != fields.end()) continue;
            std::string known;
            for (const std::string_view field : fields) {
                known += (known.empty() ? "`" : ", `") + std::string(field) + "`";
            }
            fail("unknown field `" + printable(key) + "` of struct " + record_ +
                 ": expected a field identifier, one of " + known);
        }
        for (const std::string_view field : fields) {
            if (!object.contains(field)) {
                fail("missing field `" + std::string(field) + "` of struct " + record_);
            }
        }
    }

    // Only for names given to the constructor: find() of any other would yield the end iterator,
    // which has no value to refer to.
    const json& operator[](std::string_view field) const { return object_.find(field).value(); }

    [[noreturn]] void fail(const std::string& message) const { throw TextFormError(message); }

    // `where` is a field or the path of an entry. A -1 in fourth place of the weights reads:
    // invalid value for field `weights[3]` of struct Challenge: number -1, expected an unsigned
    // 32-bit integer.
    [[noreturn]] void fail_value(const std::string& where, const json& value,
                                 const std::string& expected) const {
        fail("invalid value for field `" + where + "` of struct " + record_ + ": " +
             describe(value) + ", expected " + expected);
    }

    template <class T>
    T integer_at(const json& value, const std::string& where) const {
        const std::optional<T> number = to_integer<T>(value);
        if (!number) fail_value(where, value, integer_kind<T>());
        return *number;
    }

    template <class T>
    T integer(std::string_view field) const {
        return integer_at<T>((*this)[field], std::string(field));
    }

    // Paths of entries are spelled out only on failure: matrices have millions of entries.
    template <class T>
    std::vector<T> integers_at(const json& array, std::string_view where) const {
        if (!array.is_array()) fail_value(std::string(where), array, "an array of " + integer_kind<T>(true));
        std::vector<T> list;
        list.reserve(array.size());
        for (const json& entry : array) {
            const std::optional<T> number = to_integer<T>(entry);
            // Every earlier entry was appended, so the list's size is the index of the one that
            // failed.
            if (!number) fail_value(indexed(where, list.size()), entry, integer_kind<T>());
            list.push_back(*number);
        }
        return list;
    }

    template <class T>
    std::vector<T> integers(std::string_view field) const {
        return integers_at<T>((*this)[field], field);
    }

private:
    const json& object_;
    std::string record_;
};

void check_length(const RecordReader& reader, const std::string& list, std::size_t length,
                  std::uint64_t num_items) {
    if (length == num_items) return;
    reader.fail("invalid struct Challenge: `" + list + "` has " + std::to_string(length) +
                " entries but `num_items` is " + std::to_string(num_items));
}

}  // namespace

// The keys must stay the same as the field list in challenge_from_json(), which refuses a record
// with one more or one less.
json challenge_to_json(const Challenge& challenge) {
    return json{{"seed", seed_to_hex(challenge.seed)},
                {"num_items", challenge.num_items},
                {"max_weight", challenge.max_weight},
                {"weights", challenge.weights},
                {"values", challenge.values},
                {"interaction_values", challenge.interaction_values}};
}

Challenge challenge_from_json(const json& object) {
    const RecordReader reader(object, "Challenge",
                              {"seed", "num_items", "max_weight", "weights", "values",
                               "interaction_values"});
    Challenge challenge;
    const json& seed = reader["seed"];
    // The type is tested before get_ref(), which throws the JSON library's own exception for a
    // value that is not a string. Wrong type and malformed digits both end as an empty optional
    // and share one message.
    const std::optional<Seed> bytes =
        seed.is_string() ? seed_from_hex(seed.get_ref<const std::string&>()) : std::nullopt;
    if (!bytes) reader.fail_value("seed", seed, "a string of 64 hexadecimal digits");
    challenge.seed = *bytes;
    challenge.num_items = reader.integer<std::uint64_t>("num_items");
    challenge.max_weight = reader.integer<std::uint32_t>("max_weight");
    challenge.weights = reader.integers<std::uint32_t>("weights");
    challenge.values = reader.integers<std::uint32_t>("values");

    const json& rows = reader["interaction_values"];
    if (!rows.is_array()) reader.fail_value("interaction_values", rows, "an array of rows");
    challenge.interaction_values.reserve(rows.size());
    for (const json& row : rows) {
        const std::string where = indexed("interaction_values", challenge.interaction_values.size());
        challenge.interaction_values.push_back(reader.integers_at<std::int32_t>(row, where));
    }

    // Lengths are compared only after every entry has been read, so a bad entry is reported ahead
    // of a wrong length. `num_items` sizes no allocation; a huge one merely fails to match. The
    // row count and then each row are held to it, which makes the matrix square: with 3 items, a
    // second row of 2 entries is refused as `interaction_values[1]`.
    const std::uint64_t n = challenge.num_items;
    check_length(reader, "weights", challenge.weights.size(), n);
    check_length(reader, "values", challenge.values.size(), n);
    check_length(reader, "interaction_values", challenge.interaction_values.size(), n);
    for (std::size_t i = 0; i < challenge.interaction_values.size(); ++i) {
        check_length(reader, indexed("interaction_values", i), challenge.interaction_values[i].size(), n);
    }
    return challenge;
}

json solution_data_to_json(const SolutionData& data) {
    return json{{"solution", solution_to_text(data.solution)},
                {"value", data.value ? json(*data.value) : json(nullptr)},
                {"fuel_consumed", data.fuel_consumed},
                {"runtime_signature", data.runtime_signature},
                {"max_memory_usage", data.max_memory_usage},
                {"total_memory_usage", data.total_memory_usage}};
}

SolutionData solution_data_from_json(const json& object) {
    const RecordReader reader(object, "SolutionData",
                              {"solution", "value", "fuel_consumed", "runtime_signature",
                               "max_memory_usage", "total_memory_usage"});
    SolutionData data;
    const json& solution = reader["solution"];
    if (!solution.is_string()) {
        reader.fail_value("solution", solution, "the text form of a Solution");
    }
    try {
        data.solution = solution_from_text(solution.get_ref<const std::string&>());
    } catch (const TextFormError& error) {
        // Thrown anew so that the message names the field and the record, with the text parser's
        // own reason at the end.
        reader.fail("invalid value for field `solution` of struct SolutionData: " +
                    std::string(error.what()));
    }
    // On null, data.value stays as SolutionData initialises it.
    if (!reader["value"].is_null()) data.value = reader.integer<std::uint32_t>("value");
    // The signedness differs from field to field: a negative number is accepted for
    // `fuel_consumed` and `max_memory_usage`, but refused for `runtime_signature` and
    // `total_memory_usage`.
    data.fuel_consumed = reader.integer<std::int64_t>("fuel_consumed");
    data.runtime_signature = reader.integer<std::uint64_t>("runtime_signature");
    data.max_memory_usage = reader.integer<std::int64_t>("max_memory_usage");
    data.total_memory_usage = reader.integer<std::uint64_t>("total_memory_usage");
    return data;
}

}  // namespace kaz_challenges::knapsack
