#pragma once
// What a solve's child process reports to its parent over a pipe, and how it is read back.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kaz_host/plugin.hpp"

namespace kaz_host::detail {

// The child's report, in the order written: once the plug-in is loaded, the kind byte `loaded`
// and the digest of its file (so that a solve that never returns still names its plug-in);
// then a kind byte, and for a run the readings before and after, the optional error message
// and the optional items. An out-of-memory report is the kind byte and six words instead
// (report_out_of_memory).
enum class ReportKind : std::uint8_t { ran = 1, load_failed = 2, out_of_memory = 3, loaded = 4 };

class ReportWriter {
public:
    void byte(std::uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
    void word(std::uint64_t w) { bytes_.append(reinterpret_cast<const char*>(&w), sizeof w); }
    void text(std::string_view t) {
        word(t.size());
        bytes_.append(t);
    }
    void reading(const MeterReading& r) {
        word(static_cast<std::uint64_t>(r.fuel_remaining));
        word(r.runtime_signature);
        word(static_cast<std::uint64_t>(r.curr_memory_usage));
        word(static_cast<std::uint64_t>(r.max_memory_usage));
        word(r.total_memory_usage);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads a report; any read past the end marks it incomplete (the child died mid-way).
class ReportReader {
public:
    explicit ReportReader(std::string_view bytes) : rest_(bytes) {}
    bool complete() const { return ok_ && rest_.empty(); }
    bool ok() const { return ok_; }

    std::uint8_t byte() {
        if (!take(1)) return 0;
        return static_cast<std::uint8_t>(taken_[0]);
    }
    std::uint64_t word() {
        std::uint64_t w = 0;
        if (take(sizeof w)) std::memcpy(&w, taken_.data(), sizeof w);
        return w;
    }
    std::string text() {
        std::uint64_t len = word();
        if (!ok_ || len > rest_.size()) return fail(), std::string();
        take(len);
        return std::string(taken_);
    }
    MeterReading reading() {
        MeterReading r;
        r.fuel_remaining = static_cast<std::int64_t>(word());
        r.runtime_signature = word();
        r.curr_memory_usage = static_cast<std::int64_t>(word());
        r.max_memory_usage = static_cast<std::int64_t>(word());
        r.total_memory_usage = word();
        return r;
    }

private:
    bool take(std::size_t n) {
        if (!ok_ || n > rest_.size()) return fail(), false;
        taken_ = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }
    void fail() { ok_ = false; }

    std::string_view rest_;
    std::string_view taken_;
    bool ok_ = true;
};

struct RanReport {
    MeterReading before;
    MeterReading after;
    std::optional<std::string> error;
    std::optional<std::vector<std::uint64_t>> items;
};

struct OutOfMemoryReport {
    std::uint64_t size = 0;
    std::uint64_t align = 0;
    std::uint64_t held = 0;
    std::optional<std::uint64_t> limit;
    bool refused_by_limit = false;
};

struct LoadFailedReport {
    std::string message;
};

// What the child wrote on the report pipe; monostate when nothing complete. The loaded
// plug-in's digest, when the child got that far, goes to `plugin_sha256`.
using ChildReport = std::variant<std::monostate, RanReport, LoadFailedReport, OutOfMemoryReport>;
ChildReport read_report(std::string_view bytes, std::optional<std::string>& plugin_sha256);

}  // namespace kaz_host::detail
