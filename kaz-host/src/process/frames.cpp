/*
 * Turns written payloads into length-prefixed frames, cuts the received byte stream back into
 * frames, and files those of a keeper or worker into reports. Lengths travel in the machine's own
 * byte order.
 */
#include "frames.hpp"

#include <utility>

namespace kaz_host::detail {

std::string ReportWriter::frame(FrameKind kind) const {
    std::string frame(frame_header_bytes, '\0');
    // The length counts the kind byte too: a 5-byte payload gives length 6 in a 14-byte frame.
    const std::uint64_t length = 1 + bytes_.size();
    std::memcpy(frame.data(), &length, sizeof length);
    frame[sizeof(std::uint64_t)] = static_cast<char>(kind);
    return frame + bytes_;
}

std::optional<FrameReader::Frame> FrameReader::next() {
    std::string_view rest = std::string_view(pending_).substr(read_);
    if (rest.size() < frame_header_bytes) return std::nullopt;
    std::uint64_t length = 0;
    std::memcpy(&length, rest.data(), sizeof length);
    // Judged from the header alone, before the payload arrives; broken_ is never cleared again.
    if (length == 0 || length > max_frame_bytes) broken_ = true;
    // The payload has length - 1 bytes; a length of 0 would wrap, but broken_ is tested first.
    if (broken_ || length - 1 > rest.size() - frame_header_bytes) return std::nullopt;
    Frame frame{static_cast<FrameKind>(rest[sizeof length]),
                std::string(rest.substr(frame_header_bytes, length - 1))};
    read_ += sizeof length + length;
    // What was read goes once it outweighs what is left.
    if (read_ > pending_.size() / 2) {
        pending_.erase(0, read_);
        read_ = 0;
    }
    return frame;
}

std::optional<std::string> read_text(ReportReader& reader) {
    std::string text = reader.text();
    // Bytes left over after the text make it malformed, just as missing ones do.
    if (!reader.complete()) return std::nullopt;
    return text;
}

bool file_frame(const FrameReader::Frame& frame, WorkerReport& worker, JobReport& job) {
    auto keep = [](std::optional<std::string>&& read, std::optional<std::string>& into) {
        if (!read) return false;
        into = std::move(read);
        return true;
    };
    ReportReader reader(frame.payload);
    switch (frame.kind) {
        case FrameKind::result: job.result = frame.payload; return true;
        case FrameKind::line: return keep(read_text(reader), job.line);
        case FrameKind::job_failed: return keep(read_text(reader), job.job_failed);
        case FrameKind::load_failed: return keep(read_text(reader), worker.load_failed);
        case FrameKind::sandbox_failed: return keep(read_text(reader), worker.sandbox_failed);
        case FrameKind::keeper_failed: return keep(read_text(reader), worker.keeper_failed);
        // Kinds a plug-in process sends its keeper, such as ran, are refused here.
        default: return false;
    }
}

}  // namespace kaz_host::detail
