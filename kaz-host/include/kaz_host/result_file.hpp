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
};

// Reads one file line by line, so a file of millions of results takes no memory per line.
// Blank lines are skipped.
class ResultReader {
public:
    // Throws ResultFileError when the file cannot be opened.
    explicit ResultReader(std::string path);
    // The next result, or nothing at the end. Throws ResultFileError for a line that is not a
    // JSON object with a status, or when reading fails.
    std::optional<ResultLine> next();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::ifstream in_;
    std::uint64_t line_ = 0;
};

}  // namespace kaz_host
