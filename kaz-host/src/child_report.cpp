/*
 * Turns reports into frames and back for the pipe between a child and the host. A frame is an
 * 8-byte length, a kind byte and a payload, and the length counts the kind byte but not itself.
 * FrameReader cuts the received bytes into frames, and file_frame decodes each payload into the
 * worker's or the job's report. Payloads carry no field names, so each decoder must read its
 * fields in exactly the order they were written.
 */
#include "child_report.hpp"

#include <utility>

namespace kaz_host::detail {
namespace {

// Copied bytewise because the words after the kind byte start at offset 9, which is not aligned
// for them.
void put_word(char* at, std::uint64_t w) { std::memcpy(at, &w, sizeof w); }

// Fields are read without a check after each; complete() at the end decides whether the whole
// result counts. The evaluation and the solution text have flags only when there are items.
std::optional<RanReport> read_ran(ReportReader& reader) {
    RanReport ran;
    ran.before = reader.reading();
    ran.after = reader.reading();
    if (reader.byte() != 0) {
        ran.error = reader.text();
        ran.error_bytes = reader.word();
    }
    if (reader.byte() != 0) {
        ran.items.emplace();
        std::uint64_t count = reader.word();
        // The count comes from the payload, so the loop also stops at the first failed read, and
        // nothing is reserved from it.
        for (std::uint64_t i = 0; i < count && reader.ok(); ++i) ran.items->push_back(reader.word());
        if (reader.byte() != 0) {
            kaz_challenges::knapsack::Evaluation evaluation;
            if (reader.byte() != 0)
                evaluation.value = static_cast<std::uint32_t>(reader.word());
            else
                evaluation.error = reader.text();
            ran.evaluation = std::move(evaluation);
        }
        if (reader.byte() != 0) ran.solution_text = reader.text();
    }
    ran.worker_ends = reader.byte() != 0;
    if (!reader.complete()) return std::nullopt;
    return ran;
}

std::optional<OutOfMemoryReport> read_out_of_memory(ReportReader& reader) {
    OutOfMemoryReport oom;
    oom.size = reader.word();
    oom.align = reader.word();
    oom.held = reader.word();
    // The limit's word is there even without a limit, which keeps the payload at a fixed size; the
    // flag tells no limit from a limit of 0.
    bool has_limit = reader.word() != 0;
    std::uint64_t limit = reader.word();
    if (has_limit) oom.limit = limit;
    oom.refused_by_limit = reader.word() != 0;
    if (!reader.complete()) return std::nullopt;
    return oom;
}

std::optional<SandboxViolationReport> read_sandbox_violation(ReportReader& reader) {
    SandboxViolationReport violation;
    violation.number = reader.word();
    violation.arch = static_cast<std::uint32_t>(reader.word());
    if (!reader.complete()) return std::nullopt;
    return violation;
}

// The names of the protections in force.
bool read_protections(ReportReader& reader, std::vector<std::string>& protections) {
    // Gathered apart, so that a malformed payload leaves the caller's list as it was.
    std::vector<std::string> names;
    std::uint64_t count = reader.word();
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) names.push_back(reader.text());
    if (!reader.complete()) return false;
    protections = std::move(names);
    return true;
}

// A payload of one text.
std::optional<std::string> read_text(ReportReader& reader) {
    std::string text = reader.text();
    if (!reader.complete()) return std::nullopt;
    return text;
}

// A failed decode leaves what an earlier frame stored; a good one replaces it.
template <typename T>
bool keep(std::optional<T>&& read, std::optional<T>& into) {
    if (!read) return false;
    into = std::move(read);
    return true;
}

}  // namespace

std::string ReportWriter::frame(FrameKind kind) const {
    std::string frame(frame_header_bytes, '\0');
    // The 1 is the kind byte: a payload of 5 bytes gives a length of 6 and a frame of 14 bytes.
    put_word(frame.data(), 1 + bytes_.size());
    frame[sizeof(std::uint64_t)] = static_cast<char>(kind);
    return frame + bytes_;
}

// Writes into the caller's array and allocates nothing, since memory has just run out. The words
// stand in the order read_out_of_memory takes them: six of them make 48 bytes, which with the 9 of
// the header is 57, and the length word says 49.
void out_of_memory_frame(const OutOfMemoryReport& oom, char (&frame)[out_of_memory_frame_bytes]) {
    put_word(frame, out_of_memory_frame_bytes - sizeof(std::uint64_t));
    frame[sizeof(std::uint64_t)] = static_cast<char>(FrameKind::out_of_memory);
    const std::uint64_t words[] = {oom.size,  oom.align,
                                   oom.held,  oom.limit.has_value(),
                                   oom.limit.value_or(0), oom.refused_by_limit};
    for (std::size_t i = 0; i < 6; ++i)
        put_word(frame + frame_header_bytes + i * sizeof(std::uint64_t), words[i]);
}

void sandbox_violation_frame(const SandboxViolationReport& violation,
                             char (&frame)[sandbox_violation_frame_bytes]) {
    put_word(frame, sandbox_violation_frame_bytes - sizeof(std::uint64_t));
    frame[sizeof(std::uint64_t)] = static_cast<char>(FrameKind::sandbox_violation);
    put_word(frame + frame_header_bytes, violation.number);
    // The 32-bit arch is widened to a full word, and read_sandbox_violation narrows it again.
    put_word(frame + frame_header_bytes + sizeof(std::uint64_t), violation.arch);
}

// Gives the next whole frame, or nothing when more bytes are needed or the stream is broken. An
// incomplete frame leaves read_ where it was, so a later call starts again from its header.
std::optional<FrameReader::Frame> FrameReader::next() {
    std::string_view rest = std::string_view(pending_).substr(read_);
    if (rest.size() < frame_header_bytes) return std::nullopt;
    std::uint64_t length = 0;
    std::memcpy(&length, rest.data(), sizeof length);
    // A bad length loses the place where the next frame starts, so broken_ stays set and no
    // further frame is given.
    if (length == 0 || length > max_frame_bytes) broken_ = true;
    // A length of 0 has been ruled out by here, so the subtraction cannot wrap. For a 14-byte
    // frame of which 10 bytes have come, 5 > 10 - 9 holds and the frame waits.
    if (broken_ || length - 1 > rest.size() - frame_header_bytes) return std::nullopt;
    Frame frame{static_cast<FrameKind>(rest[sizeof length]),
                std::string(rest.substr(frame_header_bytes, length - 1))};
    read_ += sizeof length + length;
    // What was read goes once it outweighs what is left.
    if (read_ > pending_.size() / 2) {
        // Erasing only past the halfway mark avoids moving the remaining bytes for every small
        // frame. It invalidates `rest`, so the payload has been copied out before.
        pending_.erase(0, read_);
        read_ = 0;
    }
    return frame;
}

// False means that the payload did not decode or the kind is unknown; the reports are then
// unchanged.
bool file_frame(const FrameReader::Frame& frame, WorkerReport& worker, JobReport& job) {
    ReportReader reader(frame.payload);
    switch (frame.kind) {
        case FrameKind::loaded: return keep(read_text(reader), worker.plugin_sha256);
        case FrameKind::load_failed: return keep(read_text(reader), worker.load_failed);
        case FrameKind::prepared: return keep(read_text(reader), job.identity);
        case FrameKind::unprepared: {
            Unprepared unprepared;
            unprepared.status = reader.text();
            unprepared.error = reader.text();
            if (!reader.complete()) return false;
            job.unprepared = std::move(unprepared);
            return true;
        }
        case FrameKind::ran: return keep(read_ran(reader), job.ran);
        case FrameKind::out_of_memory: return keep(read_out_of_memory(reader), job.out_of_memory);
        case FrameKind::line: return keep(read_text(reader), job.line);
        case FrameKind::job_failed: return keep(read_text(reader), job.job_failed);
        case FrameKind::confined: return read_protections(reader, worker.protections);
        case FrameKind::sandbox_failed: return keep(read_text(reader), worker.sandbox_failed);
        case FrameKind::sandbox_violation:
            return keep(read_sandbox_violation(reader), job.sandbox_violation);
    }
    // The kind is cast from a received byte, so it may match no enumerator and fall through to
    // here.
    return false;
}

}  // namespace kaz_host::detail
