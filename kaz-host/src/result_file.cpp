/*
 * Reads JSON records one per line: the constructor opens the file or throws, and each next()
 * returns the following object with a text status, or nullopt at the end.
 */
#include "kaz_host/result_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kaz_host {

ResultReader::ResultReader(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    // On Linux a folder can be opened for reading and fail only at the first read, hence this
    // check before the open.
    if (std::filesystem::is_directory(path_, ec))
        throw ResultFileError("cannot read " + path_ + ": it is a folder; give result files");
    in_.open(path_);
    if (!in_) throw ResultFileError("cannot read " + path_ + ": " + std::strerror(errno));
}

std::optional<ResultLine> ResultReader::next() {
    std::string text;
    while (std::getline(in_, text)) {
        ++line_;
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        std::string where = path_ + " line " + std::to_string(line_);
        if (record.is_discarded() || !record.is_object())
            throw ResultFileError(where + " is not a JSON object; give the output of kaz solve "
                                          "or kaz bench");
        auto status = record.find("status");
        if (status == record.end())
            throw ResultFileError(where + " is not a result: it has no status");
        if (!status->is_string())
            throw ResultFileError(where + " is not a result: its status is not a text");
        return ResultLine{line_, std::move(record)};
    }
    // getline stops at the end of the file and on a read error alike; bad() marks the error.
    if (in_.bad()) throw ResultFileError("cannot read " + path_ + ": " + std::strerror(errno));
    return std::nullopt;
}

}  // namespace kaz_host
