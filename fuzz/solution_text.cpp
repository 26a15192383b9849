// Solution texts, one layer at a time. The first byte picks what the rest is:
//   0: the text itself;
//   1: the compressed data, Base64-encoded here, so mutations reach the zlib layer;
//   2: the binary data, compressed and encoded here, so mutations reach the item count.
// Layers 1 and 2 are checked against zlib's one-shot inflate and a plain reading of the binary
// layout. Every refusal names the three layers; whatever is accepted writes and reads back the
// same.
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include "check.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::contains;
using kaz_fuzz::require;

namespace {

constexpr std::string_view expected_form =
    "expected a Base64-encoded, zlib-compressed, binary-serialized Solution";

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const unsigned byte = i + k < bytes.size() ? static_cast<unsigned char>(bytes[i + k]) : 0;
            group = group << 8 | byte;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            text += k <= bytes.size() - i ? alphabet[group >> (18 - 6 * k) & 63] : '=';
        }
    }
    return text;
}

std::string compress(std::string_view bytes) {
    uLongf size = compressBound(bytes.size());
    std::string packed(size, '\0');
    require(::compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                       reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()) == Z_OK,
            "zlib compresses the fuzz input");
    packed.resize(size);
    return packed;
}

// The whole input must be one zlib stream; nullopt when zlib itself refuses it.
std::optional<std::string> inflate_all(std::string_view packed) {
    std::string out(1032 * packed.size() + 64, '\0');  // deflate expands at most 1032 times
    uLongf out_size = out.size();
    uLong in_size = packed.size();
    const int status = uncompress2(reinterpret_cast<Bytef*>(out.data()), &out_size,
                                   reinterpret_cast<const Bytef*>(packed.data()), &in_size);
    require(status != Z_BUF_ERROR, "the inflate buffer is large enough");
    if (status != Z_OK || in_size != packed.size()) return std::nullopt;
    out.resize(out_size);
    return out;
}

std::uint64_t u64_le(std::string_view bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value |= std::uint64_t{static_cast<unsigned char>(bytes[k])} << (8 * k);
    return value;
}

// u64 count, then exactly count u64 items, all little-endian.
std::optional<std::vector<std::uint64_t>> read_binary(std::string_view bytes) {
    if (bytes.size() < 8 || (bytes.size() - 8) % 8 != 0) return std::nullopt;
    if (u64_le(bytes) != (bytes.size() - 8) / 8) return std::nullopt;
    std::vector<std::uint64_t> items;
    for (std::size_t at = 8; at < bytes.size(); at += 8) items.push_back(u64_le(bytes.substr(at)));
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Keeps every inflated size to a few MiB, so runs stay short.
    if (size == 0 || size > 2048) return 0;
    const int layer = data[0] % 3;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text;
    // For layers 1 and 2: the items the text encodes, or nullopt where it must be refused.
    const bool checked = layer != 0;
    std::optional<std::vector<std::uint64_t>> expected;
    if (layer == 0) {
        text = payload;
    } else if (layer == 1) {
        text = base64(payload);
        const std::optional<std::string> bytes = inflate_all(payload);
        if (bytes) expected = read_binary(*bytes);
    } else {
        text = base64(compress(payload));
        expected = read_binary(payload);
    }

    knapsack::Solution solution;
    try {
        solution = knapsack::solution_from_text(text);
    } catch (const knapsack::TextFormError& error) {
        const std::string_view message = error.what();
        require(contains(message, expected_form), "a refused Solution text names the three layers");
        require(kaz_fuzz::printable(message), "a refusal is one printable line");
        require(!expected, "a text zlib and the binary layout accept is read");
        if (layer == 2 && payload.size() >= 8 && u64_le(payload) > (payload.size() - 8) / 8) {
            require(contains(message, "claims " + std::to_string(u64_le(payload)) +
                                          " items but the data holds " +
                                          std::to_string((payload.size() - 8) / 8)),
                    "an overstated item count is reported with both numbers");
        }
        return 0;
    }
    require(!checked || expected == solution.items, "the items read are the items encoded");
    require(knapsack::solution_from_text(knapsack::solution_to_text(solution)) == solution,
            "a written Solution reads back the same");
    return 0;
}
