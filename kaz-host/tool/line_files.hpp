#pragma once
// Result lines read again by where they are, for commands that keep only that of each line
// (millions of lines do not fit in memory as records, and every process forked from a large
// one is slow to start).
#include <cstdint>
#include <string>
#include <vector>


namespace kaz_tool {

// Where a line is: which file, and its bytes there.
struct LinePlace {
    std::size_t file = 0;    // of the files given
    std::uint64_t line = 0;  // from 1
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;  // without the line feed
};

class LineFiles {
public:
    explicit LineFiles(const std::vector<std::string>& files) : files_(files) {}

    // The line's text, without its line feed. Throws UsageError when the file cannot be read
    // or got shorter.
    std::string text(const LinePlace& place) const;
    // "FILE line N".
    std::string where(const LinePlace& place) const;

private:
    std::vector<std::string> files_;
};

}  // namespace kaz_tool
