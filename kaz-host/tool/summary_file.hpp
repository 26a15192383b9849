#pragma once
// --summary-json FILE of kaz bench and kaz merge: the summary they print, as one JSON object
// for programs.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaz_host/fd.hpp"

namespace kaz_tool {

class SummaryFile {
public:
    // Creates or empties `path` at once, so that a file that cannot be written is told before
    // any work. Throws UsageError when it cannot, or when it is one of `refused` (the
    // command's other files).
    SummaryFile(const std::string& path, const std::vector<std::string>& refused);
    // Writes `summary` as one line and closes the file. Throws OutputError.
    void write(const nlohmann::ordered_json& summary);

private:
    std::string path_;
    kaz_host::Fd fd_;
};

}  // namespace kaz_tool
