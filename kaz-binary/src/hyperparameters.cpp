/*
 * Turns a hyperparameter text into an owned, key-sorted map. RapidJSON's streaming reader walks
 * the bytes and calls MapBuilder for each token; the builder keeps a stack of open containers and
 * adds each finished value to the innermost one until the outermost object closes. The reader's
 * working memory comes through ReaderAllocator, so it is metered like the program's other host
 * allocations. Errors of syntax, shape or depth stop the reader and are turned into a panic by
 * parse_hyperparameters.
 */
#include "hyperparameters.hpp"

#include <cstring>

#include "kaz_rt/alloc.hpp"
#include "kaz_rt/panic.hpp"

namespace kaz_binary {
template <class T>
T* refuse_rapidjson_new() {
    KAZ_PANIC("the JSON reader asked for memory outside the host allocator");
}
}  // namespace kaz_binary

// The reader gets its stack from our allocator; these keep it off the global heap entirely.
#define RAPIDJSON_NEW(x) ::kaz_binary::refuse_rapidjson_new<decltype(x)>()
// Nothing needs deleting, because the reader owns no allocator when it is given one. These macros
// must be defined before the RapidJSON headers, which otherwise supply their own.
#define RAPIDJSON_DELETE(x) static_cast<void>(x)
#define RAPIDJSON_ASSERT(x) \
    static_cast<void>((x) ? 0 : (KAZ_PANIC("JSON reader assertion failed: %s", #x), 0))
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace kaz_binary {
namespace {

using kaz_rt::JsonMap;
using kaz_rt::JsonMember;
using kaz_rt::JsonValue;
using kaz_rt::Vec;

// Nesting depth at which parsing fails, counting the outer object as level 1.
constexpr std::size_t nesting_limit = 128;

// The reader's stack allocator. The reader frees without a size, so each block carries its
// size in a header.
class ReaderAllocator {
public:
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(std::size_t size) {
        if (size == 0) return nullptr;
        // The header is as large as the alignment, so the returned address stays 16-byte aligned.
        // Malloc(256) requests 272 bytes, stores 256 at the front and returns the address 16 bytes
        // in.
        auto* block = static_cast<std::size_t*>(kaz_rt::allocate(size + header_size, header_size));
        block[0] = size;
        return reinterpret_cast<char*>(block) + header_size;
    }
    void* Realloc(void* ptr, std::size_t old_size, std::size_t new_size) {
        if (ptr == nullptr) return Malloc(new_size);
        if (new_size == 0) {
            Free(ptr);
            return nullptr;
        }
        (void)old_size;
        // The header, not the argument, gives the old size: growing 256 to 384 resizes the block
        // from 272 to 400 bytes.
        auto* block = header_of(ptr);
        block = static_cast<std::size_t*>(
            kaz_rt::reallocate(block, block[0] + header_size, header_size, new_size + header_size));
        block[0] = new_size;
        return reinterpret_cast<char*>(block) + header_size;
    }
    static void Free(void* ptr) {
        if (ptr == nullptr) return;
        auto* block = header_of(ptr);
        kaz_rt::release(block, block[0] + header_size, header_size);
    }

private:
    static constexpr std::size_t header_size = 16;
    static std::size_t* header_of(void* ptr) {
        return reinterpret_cast<std::size_t*>(static_cast<char*>(ptr) - header_size);
    }
};

Vec<char> copy_text(const char* text, std::size_t len) {
    Vec<char> out = Vec<char>::with_capacity(len);
    for (std::size_t i = 0; i < len; ++i) out.push(text[i]);
    return out;
}

// Bytewise order of keys.
int compare_keys(const Vec<char>& a, const Vec<char>& b) {
    std::size_t n = a.len() < b.len() ? a.len() : b.len();
    // With an empty key there is nothing to compare, so its pointer is not handed to memcmp and
    // the lengths decide.
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c;
    return a.len() < b.len() ? -1 : (a.len() > b.len() ? 1 : 0);
}

// Inserts keeping the members sorted; a key already present gets the new value.
void insert_member(Vec<JsonMember>& members, Vec<char> key, JsonValue value) {
    // Binary search over [lo, hi). With a, c and e present, key d moves lo to 2, then hi to 2, and
    // goes in at index 2, before e.
    std::size_t lo = 0, hi = members.len();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        int c = compare_keys(members[mid].key, key);
        if (c == 0) {
            members[mid].value = static_cast<JsonValue&&>(value);
            return;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    members.insert(lo, JsonMember{static_cast<Vec<char>&&>(key), static_cast<JsonValue&&>(value)});
}

// Builds the map from the reader's events. Returning false stops the reader; `refusal` then
// says why.
class MapBuilder {
public:
    const char* refusal = nullptr;
    bool done = false;
    JsonMap result;

    bool Null() { return add(JsonValue{}); }
    bool Bool(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = b;
        return add(static_cast<JsonValue&&>(v));
    }
    // RapidJSON sends integers with a minus sign to Int or Int64 and the others to Uint or Uint64,
    // so 7 is stored as Uint and -7 as Int.
    bool Int(int i) { return Int64(i); }
    bool Uint(unsigned u) { return Uint64(u); }
    bool Int64(std::int64_t i) {
        JsonValue v;
        v.kind = JsonValue::Kind::Int;
        v.int_value = i;
        return add(static_cast<JsonValue&&>(v));
    }
    bool Uint64(std::uint64_t u) {
        JsonValue v;
        v.kind = JsonValue::Kind::Uint;
        v.uint_value = u;
        return add(static_cast<JsonValue&&>(v));
    }
    bool Double(double d) {
        JsonValue v;
        v.kind = JsonValue::Kind::Double;
        v.double_value = d;
        return add(static_cast<JsonValue&&>(v));
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return refuse("unexpected raw number"); }
    bool String(const char* s, rapidjson::SizeType len, bool) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        // Copied because the reader reuses the memory behind s after this event returns.
        v.string = copy_text(s, len);
        return add(static_cast<JsonValue&&>(v));
    }
    bool Key(const char* s, rapidjson::SizeType len, bool) {
        // A key arrives only inside an open object, so a frame exists. The key waits there for its
        // value, even while nested containers open and close above it.
        frames_[frames_.len() - 1].key = copy_text(s, len);
        return true;
    }
    bool StartObject() { return open(JsonValue::Kind::Object); }
    bool StartArray() {
        // Only the outermost container finds no frame beneath it; refusing an array here lets
        // close() treat the last frame as an object.
        if (frames_.empty()) return refuse("invalid type: sequence, expected a map");
        return open(JsonValue::Kind::Array);
    }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    struct Frame {
        JsonValue container;
        Vec<char> key;  // the key of the member being read, in an object
    };
    Vec<Frame> frames_;

    bool refuse(const char* why) {
        refusal = why;
        return false;
    }
    bool open(JsonValue::Kind kind) {
        // With 126 containers open, 127 >= 128 is false and the 127th opens; with 127 open, the
        // next is refused.
        if (frames_.len() + 1 >= nesting_limit) return refuse("recursion limit exceeded");
        Frame f;
        f.container.kind = kind;
        frames_.push(static_cast<Frame&&>(f));
        return true;
    }
    bool close() {
        Frame f = frames_.swap_remove(frames_.len() - 1);
        if (frames_.empty()) {
            result = static_cast<Vec<JsonMember>&&>(f.container.object);
            done = true;
            return true;
        }
        // A finished nested container joins its parent as a scalar would, under the key the parent
        // kept.
        return add(static_cast<JsonValue&&>(f.container));
    }
    bool add(JsonValue value) {
        // Reached when the whole text is a bare value such as 42.
        if (frames_.empty()) return refuse("invalid type: expected a map");
        Frame& top = frames_[frames_.len() - 1];
        if (top.container.kind == JsonValue::Kind::Array)
            top.container.array.push(static_cast<JsonValue&&>(value));
        else
            insert_member(top.container.object, static_cast<Vec<char>&&>(top.key),
                          static_cast<JsonValue&&>(value));
        return true;
    }
};

class TextStorage {
public:
    explicit TextStorage(KazOwnedText& text) : text_(text) {}
    TextStorage(const TextStorage&) = delete;
    TextStorage& operator=(const TextStorage&) = delete;
    ~TextStorage() {
        if (text_.capacity != 0) kaz_rt::release(text_.ptr, text_.capacity, 1);
        // Emptied so that the caller's struct no longer refers to the released block.
        text_ = KazOwnedText{nullptr, 0, 0};
    }

private:
    KazOwnedText& text_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

JsonMap parse_hyperparameters(KazOwnedText& text) {
    // Declared first so that it is destroyed last: the stream reads these bytes during parsing,
    // and the map holds its own copies.
    TextStorage storage(text);
    const char* bytes = reinterpret_cast<const char*>(text.ptr);
    std::size_t len = text.ptr == nullptr ? 0 : text.len;

    ReaderAllocator allocator;
    // Passing an allocator keeps the reader from creating one through RAPIDJSON_NEW, which would
    // panic.
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ReaderAllocator> reader(
        &allocator, 256);
    rapidjson::MemoryStream stream(bytes, len);
    MapBuilder builder;
    // Not full-precision numbers: that path lazily builds a table on first use, which would
    // make the first call's execution differ from later ones; the values are never read.
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag;
    rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (!ok) {
        // When the builder refuses, RapidJSON reports only a generic termination error, so the
        // builder's own reason takes precedence.
        const char* why = builder.refusal != nullptr ? builder.refusal
                                                     : rapidjson::GetParseError_En(ok.Code());
        KAZ_PANIC("invalid hyperparameters: %s at offset %zu", why, ok.Offset());
    }
    // The reader stops right after the outer object, so the rest is checked here. For "{} x", at
    // starts at 2, passes the space to 3, and 3 != 4 panics.
    std::size_t at = stream.Tell();
    while (at < len && is_json_space(bytes[at])) ++at;
    if (at != len) KAZ_PANIC("invalid hyperparameters: trailing characters at offset %zu", at);
    return static_cast<JsonMap&&>(builder.result);
}

}  // namespace kaz_binary
