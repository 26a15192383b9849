#pragma once
// Reading result files: the lines kaz solve prints and kaz bench writes, one JSON object each.
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kaz_host {

// A file that cannot be read, or a line that is not a result; the message names the file and
// the line.
struct ResultFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ResultLine {
    std::uint64_t line = 0;  // from 1
    nlohmann::json record;   // an object with a "status"; integers kept exact
    std::uint64_t offset = 0;  // of its first byte in the file
    std::uint64_t bytes = 0;   // its length, without the line feed
};

// What becomes of a last line without a line feed that is not a result (a writer killed while
// writing it): an error, as any other line, or left out (unfinished_bytes() tells).
enum class UnfinishedEnd { refuse, skip };

// Reads one file line by line, so a file of millions of results takes no memory per line.
// Blank lines are skipped.
class ResultReader {
public:
    // Throws ResultFileError when the file cannot be opened.
    explicit ResultReader(std::string path, UnfinishedEnd unfinished = UnfinishedEnd::refuse);
    // The next result, or nothing at the end. Throws ResultFileError for a line that is not a
    // JSON object with a status, or when reading fails.
    std::optional<ResultLine> next();
    const std::string& path() const { return path_; }
    // The length of the unfinished last line left out, once next() has come to it; else 0.
    std::uint64_t unfinished_bytes() const { return unfinished_bytes_; }

private:
    std::string path_;
    UnfinishedEnd unfinished_;
    std::ifstream in_;
    std::uint64_t line_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t unfinished_bytes_ = 0;
};

}  // namespace kaz_host
