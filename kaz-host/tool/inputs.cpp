#include "inputs.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "kaz_challenges/qkp.hpp"

namespace kaz_tool {

namespace knapsack = kaz_challenges::knapsack;

namespace {

// Long inputs are cut so the message stays one readable line.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 80;
    if (text.size() <= shown) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, shown)) + "...'";
}

}  // namespace

knapsack::Seed parse_seed(std::string_view hex) {
    std::optional<knapsack::Seed> seed = knapsack::seed_from_hex(hex);
    if (!seed)
        throw UsageError("--seed must be exactly 64 hex digits (the 32 seed bytes), got " +
                         quoted(hex) + " (" + std::to_string(hex.size()) + " characters)");
    return *seed;
}

knapsack::Track parse_track(std::string_view text) {
    try {
        return knapsack::track_from_text(text);
    } catch (const knapsack::TextFormError& e) {
        throw UsageError("invalid --track " + quoted(text) + ": " + e.what());
    }
}

std::vector<std::uint64_t> parse_items(std::string_view list) {
    std::vector<std::uint64_t> items;
    if (list.empty()) return items;
    std::string_view rest = list;
    while (true) {
        std::string_view field = rest.substr(0, rest.find(','));
        std::uint64_t item = 0;
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), item);
        if (ec != std::errc() || end != field.data() + field.size() || field.empty())
            throw UsageError("--items must be item indices separated by commas (e.g. 1,2,3), "
                             "got " + quoted(field) + " in " + quoted(list));
        items.push_back(item);
        if (field.size() == rest.size()) return items;
        rest.remove_prefix(field.size() + 1);
    }
}

knapsack::Solution parse_solution(std::string_view text) {
    try {
        return knapsack::solution_from_text(text);
    } catch (const knapsack::TextFormError& e) {
        throw UsageError(std::string("invalid --solution: ") + e.what() +
                         " (give the text `kaz solve` prints, or use --items)");
    }
}

knapsack::Challenge read_challenge(const std::string& path, ChallengeFormat format) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw UsageError("cannot read challenge file " + path + ": it is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw UsageError("cannot read challenge file " + path + ": " + std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw UsageError("cannot read challenge file " + path + ": " + std::strerror(errno));
    bool detected = format == ChallengeFormat::detect;
    if (detected)
        format = knapsack::looks_like_json(text) ? ChallengeFormat::json : ChallengeFormat::qkp;

    if (format == ChallengeFormat::qkp) {
        try {
            return knapsack::qkp_from_text(text).challenge;
        } catch (const knapsack::TextFormError& e) {
            throw UsageError("challenge file " + path +
                             (detected ? " is neither a JSON object nor a QKP instance: "
                                       : " is not a QKP instance: ") +
                             e.what());
        }
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw UsageError("challenge file " + path + " is not valid JSON: " + e.what());
    }
    try {
        return knapsack::challenge_from_json(json);
    } catch (const std::exception& e) {  // TextFormError, or a JSON value of the wrong type
        throw UsageError("challenge file " + path + " is not a challenge: " + e.what() +
                         " (write one with `kaz generate`)");
    }
}

}  // namespace kaz_tool
