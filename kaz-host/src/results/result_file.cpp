/*
 * Reads a file of JSON objects, one per line, handing out a record with its line number, byte
 * offset and length at each next() call. Blank lines are passed over but still counted in both
 * positions. A malformed line throws, except an unterminated last one when the reader was told to
 * skip it.
 */
#include "kaz_host/result_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kaz_host {

ResultReader::ResultReader(std::string path, UnfinishedEnd unfinished)
    : path_(std::move(path)), unfinished_(unfinished) {
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec))
        throw ResultFileError("cannot read " + path_ + ": it is a folder; give result files");
    in_.open(path_);
    if (!in_) throw ResultFileError("cannot read " + path_ + ": " + std::strerror(errno));
}

std::optional<ResultLine> ResultReader::next() {
    std::string text;
    while (std::getline(in_, text)) {
        ++line_;
        const std::uint64_t offset = offset_;
        // getline reaches end of file only when no newline closed the line, so the offset grows by
        // 3 for "{}" with its newline and by 2 without.
        const bool ended = !in_.eof();
        offset_ += text.size() + (ended ? 1 : 0);
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        std::string where = path_ + " line " + std::to_string(line_);
        // An unterminated last line that parses as an object is still treated as a record.
        if (!ended && unfinished_ == UnfinishedEnd::skip &&
            (record.is_discarded() || !record.is_object())) {
            unfinished_bytes_ = text.size();
            return std::nullopt;
        }
        if (record.is_discarded() || !record.is_object())
            throw ResultFileError(where + " is not a JSON object; give the output of kaz solve "
                                          "or kaz bench");
        auto status = record.find("status");
        if (status == record.end())
            throw ResultFileError(where + " is not a result: it has no status");
        if (!status->is_string())
            throw ResultFileError(where + " is not a result: its status is not a text");
        return ResultLine{line_, std::move(record), offset, text.size()};
    }
    // The loop ends on a read error as well as at the end of the file.
    if (in_.bad()) throw ResultFileError("cannot read " + path_ + ": " + std::strerror(errno));
    return std::nullopt;
}

}  // namespace kaz_host
