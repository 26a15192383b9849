/*
 * Turns a script's text into the quoted hash form that a Content-Security-Policy lists to allow an
 * inline script: the SHA-256 is taken as hex, turned back into raw bytes and encoded as base64.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "kaz_host/sha256.hpp"
#include "kaz_report/table_script.hpp"

namespace kaz_report {
namespace {

std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string base64(const std::string& bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The uint8_t cast keeps bytes from 0x80 up from being sign-extended over the group. The
        // single byte "M" (0x4D) gives "TQ==".
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[(group >> 18) & 63];
        out += digits[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

}  // namespace

std::string script_hash_source(std::string_view script) {
    return "'sha256-" + base64(bytes_of_hex(kaz_host::sha256_hex(script))) + "'";
}

}  // namespace kaz_report
