// The JSON records written: keys in alphabetical order, no spaces, numbers in decimal.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_challenges::knapsack {
namespace {

// 0 to 999 as text with a comma after it: "7,", "42,", "100,".
constexpr int short_numbers = 1000;
struct ShortText {
    char bytes[4];
    std::uint8_t length;
};
constexpr std::array<ShortText, short_numbers> make_short_texts() {
    std::array<ShortText, short_numbers> texts{};
    for (int value = 0; value < short_numbers; ++value) {
        ShortText& text = texts[static_cast<std::size_t>(value)];
        char digits[3];
        int count = 0;
        for (int rest = value; count == 0 || rest != 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
        for (int k = 0; k < count; ++k) text.bytes[k] = digits[count - 1 - k];
        text.bytes[count] = ',';
        text.length = static_cast<std::uint8_t>(count + 1);
    }
    return texts;
}
constexpr std::array<ShortText, short_numbers> short_texts = make_short_texts();

// Text gathered in one large buffer and handed on whenever it fills.
class Output {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit Output(Sink sink) : sink_(std::move(sink)), buffer_(new char[capacity]) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void text(std::string_view text) {
        for (;;) {
            const std::size_t room = static_cast<std::size_t>(buffer_.get() + capacity - end_);
            const std::size_t part = std::min(room, text.size());
            end_ = std::copy_n(text.data(), part, end_);
            text.remove_prefix(part);
            if (text.empty()) return;
            flush();
        }
    }
    void text(char c) {
        make_room();
        *end_++ = c;
    }
    template <class T>
    void number(T value) {
        make_room();
        end_ = std::to_chars(end_, buffer_.get() + capacity, value).ptr;
    }
    // Each entry with the comma after it; the last comma becomes the closing bracket. The
    // write position is kept in a local: stores through a char pointer may alias a member, so
    // the member would be stored and loaded again for every entry.
    template <class List>
    void numbers(const List& list) {
        text('[');
        char* out = end_;
        char* const limit = buffer_.get() + capacity - widest;
        for (const auto value : list) {
            if (out > limit) {
                end_ = out;
                flush();
                out = end_;
            }
            if (value >= 0 && value < short_numbers) {
                // Small entries, most of a matrix, are copied from a table: four bytes and no
                // branch on how many digits they have.
                std::memcpy(out, short_texts[static_cast<std::size_t>(value)].bytes, 4);
                out += short_texts[static_cast<std::size_t>(value)].length;
            } else {
                out = std::to_chars(out, limit + widest, value).ptr;
                *out++ = ',';
            }
        }
        end_ = out;
        if (list.empty()) {
            text(']');
        } else {
            end_[-1] = ']';
        }
    }
    void flush() {
        sink_(std::string_view(buffer_.get(), static_cast<std::size_t>(end_ - buffer_.get())));
        end_ = buffer_.get();
    }

private:
    static constexpr std::size_t capacity = std::size_t{1} << 20;
    static constexpr std::size_t widest = 24;  // a 64-bit number and a separator
    void make_room() {
        if (static_cast<std::size_t>(buffer_.get() + capacity - end_) < widest) flush();
    }
    Sink sink_;
    std::unique_ptr<char[]> buffer_;
    char* end_ = buffer_.get();
};

void write_challenge(const Challenge& challenge, Output& out) {
    out.text("{\"interaction_values\":[");
    const InteractionMatrix& matrix = challenge.interaction_values;
    for (std::size_t i = 0; i < matrix.size(); ++i) {
        if (i != 0) out.text(',');
        out.numbers(matrix.row(i));
    }
    out.text("],\"max_weight\":");
    out.number(challenge.max_weight);
    out.text(",\"num_items\":");
    out.number(challenge.num_items);
    out.text(",\"seed\":\"");
    out.text(seed_to_hex(challenge.seed));
    out.text("\",\"values\":");
    out.numbers(challenge.values);
    out.text(",\"weights\":");
    out.numbers(challenge.weights);
    out.text('}');
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace

std::string challenge_to_json(const Challenge& challenge) {
    std::string text;
    Output out([&](std::string_view part) { text += part; });
    write_challenge(challenge, out);
    out.flush();
    return text;
}

void write_challenge_json(const Challenge& challenge, int fd) {
    Output out([fd](std::string_view part) { write_all(fd, part); });
    write_challenge(challenge, out);
    out.text('\n');
    out.flush();
}

std::string solution_data_to_json(const SolutionData& data) {
    std::string text;
    Output out([&](std::string_view part) { text += part; });
    out.text("{\"fuel_consumed\":");
    out.number(data.fuel_consumed);
    out.text(",\"max_memory_usage\":");
    out.number(data.max_memory_usage);
    out.text(",\"runtime_signature\":");
    out.number(data.runtime_signature);
    out.text(",\"solution\":\"");
    out.text(solution_to_text(data.solution));  // Base64: nothing to escape
    out.text("\",\"total_memory_usage\":");
    out.number(data.total_memory_usage);
    out.text(",\"value\":");
    if (data.value) {
        out.number(*data.value);
    } else {
        out.text("null");
    }
    out.text('}');
    out.flush();
    return text;
}

}  // namespace kaz_challenges::knapsack
