#pragma once
// The messages a child sends its parent over a pipe, and how the parent reads them back as they
// arrive. The stream is a sequence of frames: an 8-byte length (of what follows it), a kind byte,
// then the payload of that kind.
//
// From a plug-in process to its keeper (nothing in them is taken on trust but what the plug-in
// says of itself; see keeper/plugin_process.hpp):
//   confined       first, before any code of the plug-in ran: the protections in force
//   sandbox_failed instead, why the process could not be confined; it then ends
//   loaded         once the plug-in is loaded
//   load_failed    instead, why it could not be loaded; the process then ends
//   ran            the call returned: the readings before and after, the optional error
//                  message (at most kept_error_bytes of it, then its whole length) and the
//                  optional items
//   out_of_memory  the plug-in's refused request: six words; the process then ends
// From a keeper to kaz (keeper/keeper.hpp):
//   result         one instance's result, all of it the keeper's word
//   load_failed, sandbox_failed  as above: the batch cannot go on
//   keeper_failed  why the keeper cannot go on (a plug-in process it cannot start); it ends
// From a worker of other jobs:
//   line           a job's result line
//   job_failed     why such a job could not run
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kaz_host/plugin.hpp"

namespace kaz_host::detail {

enum class FrameKind : std::uint8_t {
    loaded = 1,
    load_failed,
    ran,
    out_of_memory,
    line,
    job_failed,
    confined,
    sandbox_failed,
    result,
    keeper_failed,
};

// A frame's payload, written field by field; frame() puts the length and kind in front.
class ReportWriter {
public:
    void byte(std::uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
    void word(std::uint64_t w) { bytes_.append(reinterpret_cast<const char*>(&w), sizeof w); }
    void text(std::string_view t) {
        word(t.size());
        bytes_.append(t);
    }
    void real(double d) {
        std::uint64_t w = 0;
        std::memcpy(&w, &d, sizeof w);
        word(w);
    }
    void reading(const MeterReading& r) {
        word(static_cast<std::uint64_t>(r.fuel_remaining));
        word(r.runtime_signature);
        word(static_cast<std::uint64_t>(r.curr_memory_usage));
        word(static_cast<std::uint64_t>(r.max_memory_usage));
        word(r.total_memory_usage);
    }
    std::string frame(FrameKind kind) const;

private:
    std::string bytes_;
};

// The length and kind in front of every payload.
constexpr std::size_t frame_header_bytes = sizeof(std::uint64_t) + 1;

// Reads a payload; any read past the end marks it incomplete.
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
    double real() {
        std::uint64_t w = word();
        double d = 0;
        std::memcpy(&d, &w, sizeof d);
        return d;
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

// Splits the report stream into frames as its bytes come.
class FrameReader {
public:
    void append(std::string_view bytes) { pending_.append(bytes); }
    struct Frame {
        FrameKind kind;
        std::string payload;
    };
    // The next whole frame, if one is in.
    std::optional<Frame> next();
    // Whether a frame's length is one no report has (0, or above max_frame_bytes): nothing
    // more can be read.
    bool broken() const { return broken_; }

private:
    std::string pending_;
    std::size_t read_ = 0;
    bool broken_ = false;
};

// Room for a selection of the largest instance a machine can hold (in 64 TB, a matrix of n x n
// four-byte entries has n = 4 million: 32 MB of items), its text form and error, and then some.
// Only this much of a frame is held in memory: a longer one is a report that cannot be read.
constexpr std::uint64_t max_frame_bytes = std::uint64_t{64} << 20;
// All that one plug-in process reports, a few frames.
constexpr std::size_t max_report_bytes = 2 * max_frame_bytes;
constexpr const char* unreadable_report_message =
    "the plug-in process's report to its keeper could not be read";

// What a worker of other jobs, or a keeper, reported about one job.
struct JobReport {
    std::optional<std::string> result;  // a keeper's result frame, as sent
    std::optional<std::string> line;
    std::optional<std::string> job_failed;
    // Its report could not be read (a frame malformed or too long): nothing it says counts.
    bool unreadable = false;
    // Whether the job has its result, so the worker may take the next.
    bool done() const { return result || line || job_failed; }
};

// What a keeper reported about itself: why it cannot go on.
struct WorkerReport {
    std::optional<std::string> sandbox_failed;
    std::optional<std::string> load_failed;
    std::optional<std::string> keeper_failed;
};

// Files a frame of a keeper or worker; returns false when it is not one they send or its
// payload is malformed.
bool file_frame(const FrameReader::Frame& frame, WorkerReport& worker, JobReport& job);

// A payload of one text; nothing when it is not exactly that.
std::optional<std::string> read_text(ReportReader& reader);

}  // namespace kaz_host::detail
