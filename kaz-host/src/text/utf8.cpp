/*
 * Measures one UTF-8 sequence at a time and builds two kinds of cleaned copy on that check. Both
 * copies walk a shrinking view: a well-formed sequence is copied whole, and where the length comes
 * back 0 a single byte is consumed, so the walk goes on from the very next byte and cannot stall.
 */
#include "kaz_host/utf8.hpp"

namespace kaz_host {

std::size_t utf8_sequence_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = at(0);
    // C0 and C1 could start nothing but overlong forms, and F5 upwards would pass U+10FFFF, so
    // they get 0 like a stray continuation byte.
    std::size_t length = lead < 0x80                  ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || length > bytes.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((at(k) & 0xC0) != 0x80) return 0;
    if (length > 2) {
        unsigned char second = at(1);
        // The second byte settles what the lead leaves open: too low after E0 or F0 is overlong,
        // above 9F after ED is a surrogate, above 8F after F4 passes U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return 0;
    }
    return length;
}

std::string valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t length = utf8_sequence_length(bytes);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
            continue;
        }
        text.append(bytes.substr(0, length));
        bytes.remove_prefix(length);
    }
    return text;
}

std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8_sequence_length(text);
        unsigned char byte = static_cast<unsigned char>(text[0]);
        // A tab passes as it is, but a line feed comes out as the four characters \x0a, so the
        // result stays on one line.
        bool control = length == 1 && (byte < 0x20 || byte == 0x7F) && byte != '\t';
        if (length == 0 || control) {
            static constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
            text.remove_prefix(1);
            continue;
        }
        shown.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return shown;
}

}  // namespace kaz_host
