// The JSON records of Challenge and SolutionData, read as a stream of parser events straight
// into the record: named fields, every one required once, no others.
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "background_faults.hpp"
#include "integer_scan.hpp"
#include "kaz_challenges/knapsack.hpp"
#include "kaz_challenges/text_input.hpp"
#include "matrix_memory.hpp"
#include "quoted_input.hpp"

namespace kaz_challenges::knapsack {
namespace {

// The input seen as the parser's stream. The parser holds each string whole before handing it
// on, so a string that runs past `longest_string` bytes (escapes counted as written) ends the
// text there, and the parse fails where it stands: an endless string would take all memory.
struct ParserStream {
    using Ch = char;
    TextInput& input;
    std::size_t longest_string;
    bool in_string = false;
    bool escaped = false;  // the byte before was a backslash in a string
    std::size_t string_bytes = 0;
    bool too_long = false;  // a string ran past longest_string

    Ch Peek() const { return too_long ? '\0' : input.peek(); }
    Ch Take() {
        if (too_long) return '\0';
        const Ch c = input.take();
        if (!in_string) {
            in_string = c == '"';
            string_bytes = 0;
        } else if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            in_string = false;
        }
        if (in_string && ++string_bytes > longest_string) too_long = true;
        return c;
    }
    std::size_t Tell() const { return input.offset(); }
    // Only for parsing in place, which is not used.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }
};

// A value that is not a list, as the parser gives it; numbers keep the text they were written as.
struct Scalar {
    enum Kind { null, boolean, number, string } kind;
    // For strings and numbers this views the parser's own storage, which lasts only as long as the
    // event. A handler that wants to keep the text has to copy it.
    std::string_view text;
};

// A JSON string as written, quotes and escapes included.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte of a multi-byte UTF-8 character is negative and would pass
        // the test for control characters below. As unsigned it is 0x80 or more and is copied
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escaped[7];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The kind of a value, with the value itself when it is short enough to quote.
std::string describe(const Scalar& value) {
    switch (value.kind) {
        case Scalar::null: return "null";
        case Scalar::boolean: return "boolean " + std::string(value.text);
        case Scalar::number: break;
        case Scalar::string: break;
    }
    // A string is escaped before it is measured, so the limit applies to the text as shown: 30
    // newlines take 60 characters and two quotes, and are cut.
    std::string text = value.kind == Scalar::string ? quoted(value.text) : std::string(value.text);
    // With the dots the result is 40 bytes at most (37 + 3). If a three-byte character fills bytes
    // 36 to 38, `cut` steps back from 37 to 36. The loop ends at the latest at the first byte,
    // which is a quote, a digit or a minus sign and never a continuation byte. A shortened string
    // shows no closing quote.
    if (text.size() > 40) {
        // Cut before a character, not inside one, so the message stays valid UTF-8.
        std::size_t cut = 37;
        while ((static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return (value.kind == Scalar::string ? "string " : "number ") + text;
}

// "a signed 32-bit integer", or "signed 32-bit integers" for a list of them.
template <class T>
std::string integer_kind(bool plural = false) {
    const char* sign = std::is_signed_v<T> ? "signed " : "unsigned ";
    const char* article = plural ? "" : std::is_signed_v<T> ? "a " : "an ";
    // The inner parentheses make a std::string first. Without them `article + sign` would try to
    // add two char pointers. For std::uint64_t the result is "an unsigned 64-bit integer".
    return article + (sign + std::to_string(8 * sizeof(T))) + "-bit integer" + (plural ? "s" : "");
}

// The integer a number's text stands for, when it is one and T holds it.
template <class T>
std::optional<T> to_integer(const Scalar& value) {
    // A number inside quotes is a string here and is not converted.
    if (value.kind != Scalar::number) return std::nullopt;
    const char* const first = value.text.data();
    const char* const last = first + value.text.size();
    // The sign picks the wider type to read into: only std::uint64_t holds values up to
    // 18446744073709551615, and only std::int64_t holds negative ones. "-0" gives 0 and is taken
    // even when T is unsigned.
    if (value.text.starts_with('-')) {
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc{} && end == last && std::in_range<T>(number)) return static_cast<T>(number);
    } else {
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(first, last, number);
        // Each test refuses something different. `error` catches 18446744073709551616, which
        // overflows 64 bits. `end == last` catches 1.0 and 1e3, where reading stops after the 1.
        // `in_range` catches 4294967296 for a 32-bit T, which the cast would turn into 0.
        if (error == std::errc{} && end == last && std::in_range<T>(number)) return static_cast<T>(number);
    }
    return std::nullopt;
}

std::string indexed(std::string_view field, std::size_t index) {
    // Calls nest for a matrix entry: row 2, entry 5 gives interaction_values[2][5].
    return std::string(field) + "[" + std::to_string(index) + "]";
}

// What every record shares: one object of named fields, each required once, no others.
// Fields are numbered by their place in `fields`.
class RecordEvents {
public:
    // The order of `fields` has to match the reader's `Field` enum, because the readers cast the
    // index from `field` straight to it. The names are kept as views, so they have to outlive this
    // object; both readers pass literals.
    RecordEvents(std::string_view record, std::initializer_list<std::string_view> fields)
        : record_(record), fields_(fields) {}

    [[noreturn]] void fail(const std::string& message) const { throw TextFormError(message); }
    [[noreturn]] void fail_value(const std::string& where, const std::string& found,
                                 const std::string& expected) const {
        fail("invalid value for field `" + where + "` of struct " + record_ + ": " + found +
             ", expected " + expected);
    }
    template <class T>
    T integer(const Scalar& value, const std::string& where) const {
        // Both ways to fail, a value of another kind and a number T cannot hold, end in the same
        // message, which shows the value found and the type wanted.
        const std::optional<T> number = to_integer<T>(value);
        if (!number) fail_value(where, describe(value), integer_kind<T>());
        return *number;
    }

    // The root value, before its object opens.
    bool at_root() const { return !opened_; }
    void open_root(const std::string& found) {
        if (opened_) return;
        // An empty `found` stands for an object, the one root that is accepted. Any other root
        // arrives with its description and is refused, so `opened_` becomes true only inside an
        // object.
        if (!found.empty()) fail("invalid type: " + found + ", expected struct " + record_);
        opened_ = true;
    }
    // The field a key names; refuses unknown and repeated ones.
    std::size_t field(std::string_view key) {
        std::size_t index = 0;
        while (index < fields_.size() && fields_[index] != key) ++index;
        if (index == fields_.size()) {
            std::string known;
            for (const std::string_view name : fields_) {
                known += (known.empty() ? "`" : ", `") + std::string(name) + "`";
            }
            // An unknown key can hold any text, so it goes through `printable`. A duplicate key,
            // below, equals one of the known names and is shown as it is.
            fail("unknown field `" + printable(key) + "` of struct " + record_ +
                 ": expected a field identifier, one of " + known);
        }
        // One bit for each field, so a record can have 32 fields at most. The bit is set when the
        // key arrives, before its value is read.
        if (seen_ & (1u << index)) fail("duplicate field `" + std::string(key) + "` of struct " + record_);
        seen_ |= 1u << index;
        return index;
    }
    void check_all_seen() const {
        std::size_t index = 0;
        for (const std::string_view name : fields_) {
            // Fields are tested in the order of `fields_`, so with several missing the message
            // names the first in that order, whatever the order of the text.
            if (!(seen_ & (1u << index++))) {
                fail("missing field `" + std::string(name) + "` of struct " + record_);
            }
        }
    }
    std::string_view name(std::size_t field) const { return fields_[field]; }

private:
    std::string record_;
    std::vector<std::string_view> fields_;
    std::uint32_t seen_ = 0;
    bool opened_ = false;
};

// Reads one record's events with the parser; `Events` says what each one means. Text that is
// not JSON throws JsonSyntaxError, the byte where it broke named. A number whose exponent the
// parser cannot hold (such as 0e99999999999) is JSON all the same, but no field of `record`
// takes it: a TextFormError.
template <class Events>
void parse(TextInput& input, Events& events, std::string_view record,
           std::size_t longest_string) {
    constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseStopWhenDoneFlag;
    ParserStream stream{input, longest_string};
    rapidjson::Reader reader;
    rapidjson::ParseResult result = reader.Parse<flags>(stream, events);
    if (stream.too_long) {
        throw TextFormError("invalid value at byte " + std::to_string(input.offset()) +
                            ": a string longer than " + std::to_string(longest_string) +
                            " bytes, which no field of struct " + std::string(record) + " takes");
    }
    if (result) {
        // The document ends here; a NUL byte, which the parser takes for the end, does not.
        while (input.peek() == ' ' || input.peek() == '\t' || input.peek() == '\n' ||
               input.peek() == '\r') {
            input.take();
        }
        if (input.at_end()) return;
        result.Set(rapidjson::kParseErrorDocumentRootNotSingular, input.offset());
    }
    if (result.Code() == rapidjson::kParseErrorDocumentEmpty && !input.at_end()) {
        result.Set(rapidjson::kParseErrorValueInvalid, result.Offset());
    }
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
        throw TextFormError("invalid value at byte " + std::to_string(result.Offset()) +
                            ": a number too large for any field of struct " +
                            std::string(record));
    }
    std::string where = "at byte " + std::to_string(result.Offset());
    if (result.Offset() == input.offset() && !input.at_end()) {
        where += " (" + describe_byte(input.peek()) + ")";
    }
    throw JsonSyntaxError(where + ": " + rapidjson::GetParseError_En(result.Code()));
}

// The parser's events, each handed to a record's handler as a Scalar or as a list's bounds.
template <class Record>
class Events : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Events<Record>> {
public:
    Events(Record& record, const TextInput& input) : record_(record), input_(input) {}
    bool Null() { return record_.scalar(Scalar{Scalar::null, "null"}); }
    bool Bool(bool b) { return record_.scalar(Scalar{Scalar::boolean, b ? "true" : "false"}); }
    // With numbers kept as strings the parser calls this for every number, in place of Int, Uint,
    // Double and the like.
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        return record_.scalar(Scalar{Scalar::number, {text, length}});
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        check_surrogates({text, length});
        return record_.scalar(Scalar{Scalar::string, {text, length}});
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        // The check comes before the name is looked up, so a broken key is reported as a syntax
        // error and not as an unknown field.
        check_surrogates({text, length});
        record_.key(std::string_view(text, length));
        return true;
    }
    bool StartObject() { return record_.start_object(); }
    bool EndObject(rapidjson::SizeType) { return record_.end_object(); }
    bool StartArray() { return record_.start_array(); }
    // The parser's element count is dropped: entries taken by `scan_integers` never reach the
    // parser, so its count would leave them out.
    bool EndArray(rapidjson::SizeType) { return record_.end_array(); }

private:
    // The parser writes an escaped low surrogate without its high one (\udc00) as bytes that
    // are no UTF-8, where it refuses a high one without its low one: both are refused here.
    void check_surrogates(std::string_view text) const {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) == 0xed && static_cast<unsigned char>(text[i + 1]) >= 0xa0) {
                throw JsonSyntaxError("at byte " + std::to_string(input_.offset()) + ": " +
                                      rapidjson::GetParseError_En(rapidjson::kParseErrorStringUnicodeSurrogateInvalid));
            }
        }
    }

    Record& record_;
    const TextInput& input_;
};

// ---- Challenge ----

class ChallengeReader {
public:
    explicit ChallengeReader(TextInput& input) : input_(input) {}

    bool scalar(const Scalar& value) {
        // A scalar's description is never empty, so `open_root` throws here and the code below
        // runs only inside the object.
        if (record_.at_root()) record_.open_root(describe(value));
        // `field_` still names the list while its entries arrive, so depth has to be tested before
        // the switch. Otherwise each entry would be taken for the field's whole value.
        if (depth_ > 1) {
            list_entry(value);
            return true;
        }
        switch (field_) {
            case seed: {
                const std::optional<Seed> bytes =
                    value.kind == Scalar::string ? seed_from_hex(value.text) : std::nullopt;
                if (!bytes) record_.fail_value("seed", describe(value), "a string of 64 hexadecimal digits");
                challenge_.seed = *bytes;
                break;
            }
            case num_items: declare_items(record_.integer<std::uint64_t>(value, "num_items")); break;
            case max_weight:
                challenge_.max_weight = record_.integer<std::uint32_t>(value, "max_weight");
                break;
            case weights:
            case values:
                record_.fail_value(std::string(record_.name(field_)), describe(value),
                                   "an array of " + integer_kind<std::uint32_t>(true));
            case interaction_values:
                record_.fail_value("interaction_values", describe(value), "an array of rows");
        }
        return true;
    }

    // Keys arrive only from the record's own object, since `start_object` refuses nested ones.
    // `field_` therefore stays the same until the whole value has been read.
    void key(std::string_view name) { field_ = static_cast<Field>(record_.field(name)); }

    bool start_object() {
        if (record_.at_root()) {
            record_.open_root("");
            return true;
        }
        fail_composite("object");
    }

    bool end_object() { return true; }

    bool start_array() {
        if (record_.at_root()) record_.open_root("array");
        if (depth_ == 1 && field_ == interaction_values) {
            start_matrix();
        } else if (depth_ == 1 && (field_ == weights || field_ == values)) {
            std::vector<std::uint32_t>& list = field_ == weights ? challenge_.weights : challenge_.values;
            if (items_) list.reserve(*items_);
            ListSink<std::uint32_t> sink{list, longest_list_};
            scan<std::uint32_t>(sink, record_.name(field_));
        } else if (depth_ == 2 && field_ == interaction_values) {
            start_row();
        } else {
            fail_composite("array");
        }
        ++depth_;
        return true;
    }

    bool end_array() {
        --depth_;
        // The depth is already lowered, so 2 means that a row has closed (3 to 2). Closing
        // `weights`, `values` or the whole matrix goes from 2 to 1 and needs nothing more.
        if (depth_ == 2) end_row();
        return true;
    }

    // After the text is known to end with the record.
    Challenge finish() {
        // Missing fields are reported first. Otherwise an absent list would show up as a wrong
        // length of 0.
        record_.check_all_seen();
        const std::uint64_t n = challenge_.num_items;
        check_length("weights", challenge_.weights.size(), n);
        check_length("values", challenge_.values.size(), n);
        check_length("interaction_values", rows_, n);
        // The first row whose length is not num_items: row 0 when the side came from it.
        if (side_ != n) check_length(indexed("interaction_values", 0), side_, n);
        // `side_` equals n by now, and a bad row differs from `side_`, so this call always throws.
        // With n = 3 and rows of 3, 2 and 4 entries, it names row 1 with 2 entries.
        if (bad_row_) check_length(indexed("interaction_values", bad_row_->first), bad_row_->second, n);
        challenge_.interaction_values = std::move(matrix_);
        // A member is not moved from implicitly on return, hence the explicit move. It leaves the
        // reader emptied, so `finish` can be called only once.
        return std::move(challenge_);
    }

private:
    // Same order as the names given to `record_` below; the two have to change together.
    enum Field { seed, num_items, max_weight, weights, values, interaction_values };

    void declare_items(std::uint64_t n) {
        // Checked before anything is stored, because `items_` later sizes the lists and the
        // matrix.
        if (const std::optional<std::string> too_large = matrix_too_large(n)) {
            record_.fail("invalid value for field `num_items` of struct Challenge: " +
                         std::to_string(n) + " items are too many: " + *too_large);
        }
        challenge_.num_items = n;
        items_ = n;
    }

    // The matrix is laid out once its side is known: from num_items when that came first, else
    // from the length of the first row, which is read aside until then.
    void start_matrix() {
        if (items_) lay_out(*items_);
    }
    void lay_out(std::uint64_t side) {
        side_ = side;
        matrix_ = InteractionMatrix(side);
        faults_.emplace(matrix_);
        laid_out_ = true;
    }
    void start_row() {
        if (!laid_out_) {
            ListSink<std::int32_t> sink{first_row_, longest_list_};
            entries_ = scan<std::int32_t>(sink, indexed("interaction_values", 0));
            return;
        }
        // Rows and entries past the side are counted, not kept: the length check names the
        // row. Counted up to the longest list, so that an endless one is not read on.
        if (rows_ == longest_list_) record_.fail(list_too_long("interaction_values"));
        std::int32_t* const row = rows_ < side_ ? matrix_.row(rows_).data() : nullptr;
        const std::uint64_t kept = row == nullptr ? 0 : side_;
        RowSink<std::int32_t> sink{row, row == nullptr ? nullptr : row + side_,
                                   longest_list_ - kept};
        entries_ = scan<std::int32_t>(sink, "interaction_values", rows_);
    }
    void end_row() {
        if (!laid_out_) {
            // No longer than longest_list_: its matrix fits.
            lay_out(entries_);
            std::copy(first_row_.begin(), first_row_.end(), matrix_.row(0).begin());
            first_row_ = {};
        }
        if (entries_ != side_ && !bad_row_) bad_row_.emplace(rows_, entries_);
        ++rows_;
    }

    void list_entry(const Scalar& value) {
        if (depth_ == 2 && field_ == interaction_values) {
            record_.fail_value(indexed("interaction_values", rows_), describe(value),
                               "an array of " + integer_kind<std::int32_t>(true));
        }
        if (depth_ == 2) {
            std::vector<std::uint32_t>& list = field_ == weights ? challenge_.weights : challenge_.values;
            if (list.size() == longest_list_) record_.fail(list_too_long(record_.name(field_)));
            list.push_back(record_.integer<std::uint32_t>(value, indexed(record_.name(field_), list.size())));
            return;
        }
        const auto entry = record_.integer<std::int32_t>(
            value, indexed(indexed("interaction_values", rows_), entries_));
        if (!laid_out_) {
            if (first_row_.size() == longest_list_)
                record_.fail(list_too_long(indexed("interaction_values", 0)));
            first_row_.push_back(entry);
        } else if (rows_ < side_ && entries_ < side_) {
            matrix_.row(rows_)[entries_] = entry;
        } else if (entries_ == longest_list_) {
            record_.fail(list_too_long(indexed("interaction_values", rows_)));
        }
        ++entries_;
    }

    [[noreturn]] void fail_composite(const char* kind) const {
        if (depth_ == 1) {
            const std::string expected = field_ == seed ? "a string of 64 hexadecimal digits"
                                         : field_ == num_items ? integer_kind<std::uint64_t>()
                                                               : integer_kind<std::uint32_t>();
            record_.fail_value(std::string(record_.name(field_)), kind, expected);
        }
        if (depth_ == 2 && field_ != interaction_values) {
            // The size of the list so far is the index of the refused entry.
            const std::vector<std::uint32_t>& list =
                field_ == weights ? challenge_.weights : challenge_.values;
            record_.fail_value(indexed(record_.name(field_), list.size()), kind,
                               integer_kind<std::uint32_t>());
        }
        if (depth_ == 2) {
            record_.fail_value(indexed("interaction_values", rows_), kind,
                               "an array of " + integer_kind<std::int32_t>(true));
        }
        record_.fail_value(indexed(indexed("interaction_values", rows_), entries_), kind,
                           integer_kind<std::int32_t>());
    }

    // scan_integers() into `sink`, a refusal naming `list` (row `row` of it, when given) if it
    // runs past longest_list_ entries.
    template <class T, class Sink>
    std::size_t scan(Sink& sink, std::string_view list, std::optional<std::uint64_t> row = {}) {
        try {
            return scan_integers<T>(input_, sink);
        } catch (const ListTooLong&) {
            record_.fail(list_too_long(row ? indexed(list, *row) : std::string(list)));
        }
    }

    // A list past longest_list_ entries, which no challenge here can have: refused before it
    // is held whole, for an endless one would take all memory or be read on without end.
    std::string list_too_long(std::string_view list) const {
        return "invalid value for field `" + std::string(list) +
               "` of struct Challenge: more than " + std::to_string(longest_list_) +
               " entries are too many: " + matrix_too_large(longest_list_ + 1).value_or("");
    }

    void check_length(const std::string& list, std::uint64_t length, std::uint64_t n) const {
        if (length == n) return;
        record_.fail("invalid struct Challenge: `" + list + "` has " + std::to_string(length) +
                     " entries but `num_items` is " + std::to_string(n));
    }

    TextInput& input_;
    RecordEvents record_{"Challenge",
                         {"seed", "num_items", "max_weight", "weights", "values", "interaction_values"}};
    Challenge challenge_;
    Field field_ = seed;
    int depth_ = 1;  // 1 in the record's object, 2 in a list, 3 in a row of the matrix
    std::optional<std::uint64_t> items_;  // num_items, once read
    InteractionMatrix matrix_;
    std::optional<BackgroundFaults> faults_;  // after matrix_: it goes first
    bool laid_out_ = false;
    std::uint64_t side_ = 0;
    std::vector<std::int32_t> first_row_;
    std::uint64_t rows_ = 0;     // rows read so far
    std::uint64_t entries_ = 0;  // entries of the row being read
    std::optional<std::pair<std::uint64_t, std::uint64_t>> bad_row_;  // first row not side_ long
    const std::uint64_t longest_list_ = largest_matrix_side();
};

// ---- SolutionData ----

class SolutionDataReader {
public:
    // Every field here is a single value and arrays are refused, so unlike ChallengeReader this
    // one needs no depth: `field_` alone says where a value belongs.
    bool scalar(const Scalar& value) {
        if (record_.at_root()) record_.open_root(describe(value));
        switch (field_) {
            case solution:
                if (value.kind != Scalar::string) {
                    record_.fail_value("solution", describe(value), "the text form of a Solution");
                }
                // The error is thrown again with the field and record in front, since the inner
                // message concerns only the text form itself.
                try {
                    data_.solution = solution_from_text(value.text);
                } catch (const TextFormError& error) {
                    record_.fail("invalid value for field `solution` of struct SolutionData: " +
                                 std::string(error.what()));
                }
                break;
            case value_field:
                // Null is a value and not an absence: the key itself still has to be there, or
                // `check_all_seen` refuses the record.
                if (value.kind == Scalar::null) {
                    data_.value.reset();
                } else {
                    data_.value = record_.integer<std::uint32_t>(value, "value");
                }
                break;
            case fuel_consumed:
                data_.fuel_consumed = record_.integer<std::int64_t>(value, "fuel_consumed");
                break;
            case runtime_signature:
                data_.runtime_signature = record_.integer<std::uint64_t>(value, "runtime_signature");
                break;
            case max_memory_usage:
                data_.max_memory_usage = record_.integer<std::int64_t>(value, "max_memory_usage");
                break;
            case total_memory_usage:
                data_.total_memory_usage = record_.integer<std::uint64_t>(value, "total_memory_usage");
                break;
        }
        return true;
    }
    void key(std::string_view name) { field_ = static_cast<Field>(record_.field(name)); }
    bool start_object() {
        // A nested object throws here, so the line below is reached only for the root.
        if (!record_.at_root()) fail_composite("object");
        record_.open_root("");
        return true;
    }
    bool end_object() { return true; }
    bool start_array() {
        if (record_.at_root()) record_.open_root("array");
        // Does not return, so no array is ever opened and `end_array` has nothing to do.
        fail_composite("array");
    }
    bool end_array() { return true; }
    SolutionData finish() {
        record_.check_all_seen();
        return std::move(data_);
    }

private:
    // The order follows the names given to `record_`. `value_field` stands for "value"; a plain
    // `value` would be hidden by the parameter of `scalar`.
    enum Field { solution, value_field, fuel_consumed, runtime_signature, max_memory_usage,
                 total_memory_usage };

    [[noreturn]] void fail_composite(const char* kind) const {
        const std::string expected =
            field_ == solution ? "the text form of a Solution"
            : field_ == fuel_consumed || field_ == max_memory_usage ? integer_kind<std::int64_t>()
            : field_ == value_field ? integer_kind<std::uint32_t>()
                                    : integer_kind<std::uint64_t>();
        record_.fail_value(std::string(record_.name(field_)), kind, expected);
    }

    RecordEvents record_{"SolutionData",
                         {"solution", "value", "fuel_consumed", "runtime_signature",
                          "max_memory_usage", "total_memory_usage"}};
    SolutionData data_;
    Field field_ = solution;
};

}  // namespace

Challenge challenge_from_json(TextInput& input) {
    ChallengeReader reader(input);
    Events<ChallengeReader> events(reader, input);
    // Its longest string is the seed's 64 digits.
    constexpr std::size_t longest_string = 4096;
    parse(input, events, "Challenge", longest_string);
    return reader.finish();
}

Challenge challenge_from_json(std::string_view text) {
    TextInput input(text);
    return challenge_from_json(input);
}

SolutionData solution_data_from_json(std::string_view text) {
    TextInput input(text);
    SolutionDataReader reader;
    Events<SolutionDataReader> events(reader, input);
    // Read from memory, whose size bounds its strings (the solution text can be long).
    parse(input, events, "SolutionData", SIZE_MAX);
    return reader.finish();
}

}  // namespace kaz_challenges::knapsack
