#pragma once
// What a solve worker reports to its parent over a pipe, and how the parent reads it back as
// it arrives. The stream is a sequence of frames: an 8-byte length (of what follows it), a kind
// byte, then the payload of that kind.
//
//   confined       once, before the plug-in is loaded: the names of the protections in force
//                  (a count, then each as a text)
//   sandbox_failed instead, why the worker could not be confined; the worker then ends
//   loaded         once, when the plug-in is loaded: the SHA-256 of its file
//   load_failed    instead, why it could not be loaded; the worker then ends
//   prepared       per instance, once it is at hand: the fields that name it (JSON text)
//   unprepared     instead of a solve: the status and why the instance could not be had
//   ran            per solve that returned: the readings before and after, the optional
//                  error message (at most kept_error_bytes of it, then its whole length), the
//                  optional items with their evaluation and their text form (each when the
//                  worker makes it), and whether the worker ends now (its memory was not all
//                  given back)
//   out_of_memory  the plug-in's refused request: six words; the worker then ends
//   sandbox_violation  the system call the sandbox blocked: its number and architecture
//                  (AUDIT_ARCH_*), two words; the worker then ends
//   line           a job's result line (batches of other jobs than solves)
//   job_failed     why such a job could not run
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/plugin.hpp"

namespace kaz_host::detail {

enum class FrameKind : std::uint8_t {
    loaded = 1,
    load_failed,
    prepared,
    unprepared,
    ran,
    out_of_memory,
    line,
    job_failed,
    confined,
    sandbox_failed,
    sandbox_violation,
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
    std::uint64_t error_bytes = 0;  // the whole message's length
    std::optional<std::vector<std::uint64_t>> items;
    std::optional<kaz_challenges::knapsack::Evaluation> evaluation;  // when asked for
    std::optional<std::string> solution_text;                        // when asked for
    bool worker_ends = false;
};

struct OutOfMemoryReport {
    std::uint64_t size = 0;
    std::uint64_t align = 0;
    std::uint64_t held = 0;
    std::optional<std::uint64_t> limit;
    bool refused_by_limit = false;
};

// The out_of_memory frame, built without the heap (the heap may be what failed).
constexpr std::size_t out_of_memory_frame_bytes = frame_header_bytes + 6 * sizeof(std::uint64_t);
void out_of_memory_frame(const OutOfMemoryReport& oom, char (&frame)[out_of_memory_frame_bytes]);

struct SandboxViolationReport {
    std::uint64_t number = 0;
    std::uint32_t arch = 0;
};

// The sandbox_violation frame, built without the heap (it is written by a signal handler).
constexpr std::size_t sandbox_violation_frame_bytes =
    frame_header_bytes + 2 * sizeof(std::uint64_t);
void sandbox_violation_frame(const SandboxViolationReport& violation,
                             char (&frame)[sandbox_violation_frame_bytes]);

// An instance that could not be had: the status of its line and why.
struct Unprepared {
    std::string status;
    std::string error;
};

// What the worker reported about one job, frame by frame.
struct JobReport {
    std::optional<std::string> identity;  // the prepared frame's text
    std::optional<Unprepared> unprepared;
    std::optional<RanReport> ran;
    std::optional<OutOfMemoryReport> out_of_memory;
    std::optional<SandboxViolationReport> sandbox_violation;
    std::optional<std::string> line;
    std::optional<std::string> job_failed;
    // Its report could not be read (a frame malformed or too long): nothing it says counts.
    bool unreadable = false;
    // Whether the job has its result, so the worker may take the next.
    bool done() const { return unprepared || ran || line || job_failed; }
};

// What the worker reported about itself.
struct WorkerReport {
    std::vector<std::string> protections;
    std::optional<std::string> sandbox_failed;
    std::optional<std::string> plugin_sha256;
    std::optional<std::string> load_failed;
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
// All that one solve process reports, a few frames.
constexpr std::size_t max_report_bytes = 2 * max_frame_bytes;
constexpr const char* unreadable_report_message =
    "the solve process's report to the host could not be read";

// Files a frame into the reports; returns false when its payload is malformed.
bool file_frame(const FrameReader::Frame& frame, WorkerReport& worker, JobReport& job);

}  // namespace kaz_host::detail
