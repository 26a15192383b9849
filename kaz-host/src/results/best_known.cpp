/*
 * Loads comma-separated tables of best-known values into a map keyed by instance name, and
 * computes how far a value lies from the best. Columns are found by header name, so their order is
 * free and extra ones are ignored. Bad input throws with the path and, past the first line, the
 * line number; rows added before the bad one stay in the caller's table.
 */
#include "kaz_host/best_known.hpp"

#include <charconv>
#include <fstream>
#include <string_view>
#include <vector>

namespace kaz_host {
namespace {

// The views point into the caller's buffer and last only while it is unchanged. Empty fields are
// kept: "a,,b" gives three, and an empty line gives one. Quotes have no special meaning.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

// from_chars stops at the first character that does not fit, so the end check is what rejects
// "12x". Leading spaces are refused too.
template <class T>
bool parse_number(std::string_view text, T& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

// Strips one extension, after a .gz if there is one: "a.b.txt.gz" becomes "a.b.txt", then "a.b".
std::string instance_name(const std::filesystem::path& file) {
    std::filesystem::path name = file.filename();
    if (name.extension() == ".gz") name = name.stem();
    return name.stem().string();
}

void read_best_known(const std::filesystem::path& path, BestKnownTable& table) {
    std::ifstream file(path);
    if (!file) throw BestKnownError("cannot read best-known table " + path.string());
    const std::string where = path.string() + ":";
    std::string line;
    if (!std::getline(file, line)) throw BestKnownError(where + " the table is empty");
    if (!line.empty() && line.back() == '\r') line.pop_back();

    constexpr std::size_t missing = static_cast<std::size_t>(-1);
    std::size_t instance = missing, n = missing, density = missing, best = missing;
    // These views point into `line`, which the row loop overwrites; after the column search only
    // header.size() may be used.
    std::vector<std::string_view> header = fields(line);
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "instance") instance = i;
        if (header[i] == "n") n = i;
        if (header[i] == "density_pct") density = i;
        if (header[i] == "best_known") best = i;
    }
    if (instance == missing || n == missing || density == missing || best == missing)
        throw BestKnownError(where + "1: the header must name the columns instance, n, "
                             "density_pct and best_known");

    // Blank lines are skipped but still counted, so messages give the line number an editor shows.
    for (std::size_t number = 2; std::getline(file, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string_view> row = fields(line);
        const std::string at = where + std::to_string(number) + ": ";
        // Equal field counts keep the column indexes taken from the header within the row.
        if (row.size() != header.size())
            throw BestKnownError(at + "has " + std::to_string(row.size()) +
                                 " fields, the header " + std::to_string(header.size()));
        BestKnown entry;
        if (row[instance].empty()) throw BestKnownError(at + "the instance name is empty");
        if (!parse_number(row[n], entry.num_items))
            throw BestKnownError(at + "n is '" + std::string(row[n]) +
                                 "', expected a whole number");
        if (!parse_number(row[density], entry.density_pct))
            throw BestKnownError(at + "density_pct is '" + std::string(row[density]) +
                                 "', expected a number");
        if (!parse_number(row[best], entry.value))
            throw BestKnownError(at + "best_known is '" + std::string(row[best]) +
                                 "', expected a whole number");
        // The larger value wins for a repeated instance, across calls on the same table too: 100
        // then 120 replaces the whole entry, while a tie keeps the first.
        auto [it, added] = table.try_emplace(std::string(row[instance]), entry);
        if (!added && it->second.value < entry.value) it->second = entry;
    }
}

// Best 200 and value 190 give 5; value 210 gives -5. Converting before subtracting keeps the
// unsigned difference from wrapping. A best of 0 has no percentage.
std::optional<double> gap_percent(std::uint64_t best, std::uint64_t value) {
    if (best == 0) return std::nullopt;
    return 100.0 * (static_cast<double>(best) - static_cast<double>(value)) /
           static_cast<double>(best);
}

}  // namespace kaz_host
