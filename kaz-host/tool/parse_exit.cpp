#include "parse_exit.hpp"

#include "output.hpp"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "version.hpp"

namespace kaz_tool {
namespace {

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] holds the edits from the first i letters of `a` to the first j of `b`. Row 0 and
    // column 0 stand for the empty beginning, hence the extra one in both sizes.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
            // Two swapped neighbours cost one edit instead of two: "tiemout" is 1 away from
            // "timeout". The tests of i and j come first, as they keep the indices below in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The one name `typed` most likely meant: a name it starts, or one a typo away (an edit per
// three letters); nothing when two are equally likely.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names) {
    auto bare = [](std::string_view name) {
        // For a name of dashes alone find_first_not_of gives npos, which substr would reject by
        // throwing; the min makes it an empty rest.
        return name.substr(std::min(name.find_first_not_of('-'), name.size()));
    };
    std::string_view word = bare(typed);
    std::optional<std::string> best;
    std::size_t best_distance = SIZE_MAX;
    bool tie = false;
    for (const std::string& name : names) {
        std::string_view candidate = bare(name);
        // A beginning of two letters or more counts as one edit however much is missing, so
        // "hyper" finds "hyperparameters", which is 10 insertions away.
        std::size_t distance = word.size() >= 2 && candidate.starts_with(word)
                                   ? 1
                                   : edit_distance(word, candidate);
        // The limit follows the longer word and rounds down: 2 edits for 7 letters, 1 for 4, none
        // for 2, so the shortest names must match exactly.
        if (distance > std::max(word.size(), candidate.size()) / 3) continue;
        // Only a tie at the smallest distance counts; a strictly closer name found later clears
        // it.
        if (distance == best_distance) tie = true;
        if (distance < best_distance) {
            best = name;
            best_distance = distance;
            tie = false;
        }
    }
    if (tie) return std::nullopt;
    return best;
}

// The root app is the one without a parent. Only the command's own name follows "kaz", which fits
// subcommands one level deep.
std::string command_path(const CLI::App* command) {
    return command->get_parent() ? "kaz " + command->get_name() : "kaz";
}

std::vector<std::string> option_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
    return names;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
    std::vector<std::string> names;
    // The empty filter selects every declared subcommand; called without an argument,
    // get_subcommands gives only those found on the command line.
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    return names;
}

// Three names become "a, b and c", two "a and b", one stays as it is, and none gives an empty
// text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}


// `help` is borrowed from the app tree and is never null.
struct Problem {
    std::string text;
    const CLI::App* help;  // the command whose --help to read
};

// The word given where the subcommand goes, when it names none: the first argument left
// over at the top level, unless that is an option.
std::optional<std::string> mistyped_subcommand(const CLI::App& app) {
    if (!app.get_subcommands().empty()) return std::nullopt;
    std::vector<std::string> words = app.remaining();
    if (words.empty() || words.front().starts_with('-')) return std::nullopt;
    return words.front();
}

Problem subcommand_problem(const CLI::App& app, const std::string& word) {
    std::vector<std::string> subcommands = subcommand_names(app);
    std::optional<std::string> meant = closest(word, subcommands);
    return {word + " is not a subcommand of kaz" +
                (meant ? "; did you mean " + *meant + "? The" : "; the") + " subcommands are " +
                joined(subcommands),
            &app};
}

// What was wrong. CLI11 checks requirements before it reports unknown arguments, so a
// mistyped option would otherwise show up as a missing one: unknown arguments come first,
// and of them a mistyped subcommand, whose options are then no mistake of their own.
Problem problem(const CLI::App& app, const CLI::App* command, const CLI::ParseError& stop) {
    if (std::optional<std::string> word = mistyped_subcommand(app))
        return subcommand_problem(app, *word);
    for (const CLI::App* level : {command, &app}) {
        for (const std::string& argument : level->remaining()) {
            if (!argument.starts_with('-')) continue;
            std::string option = argument.substr(0, argument.find('='));
            std::optional<std::string> meant = closest(option, option_names(*level));
            return {option + " is not an option of " + command_path(level) +
                        (meant ? "; did you mean " + *meant + "?" : ""),
                    level};
        }
    }
    std::vector<std::string> subcommands = subcommand_names(app);
    if (command == &app) return {"give a subcommand: " + joined(subcommands), &app};
    for (const CLI::App* level : {command, &app}) {
        if (level->remaining().empty()) continue;
        std::string word = level->remaining().front();
        // `kaz help solve`: the help of a subcommand is its --help.
        if (command->get_name() == "help" &&
            std::find(subcommands.begin(), subcommands.end(), word) != subcommands.end())
            return {"kaz help takes no subcommand, it prints the plug-in's help; for the "
                    "options of " + word,
                    app.get_subcommand(word)};
        return {"unexpected argument '" + word + "': " + command_path(command) +
                    " takes options only, each with at most one value",
                command};
    }
    return {stop.what(), command};
}

}  // namespace

int exit_after_parse(const CLI::App& app, const CLI::ParseError& stop) {
    if (dynamic_cast<const CLI::CallForVersion*>(&stop)) return print_version();
    // `kaz becnh --help` asks for the help of a subcommand there is not: a mistake.
    if (stop.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) &&
        !mistyped_subcommand(app)) {
        // --help: written as every result is, so that a text that cannot be written is told.
        std::ostringstream help, errors;
        app.exit(stop, help, errors);
        try {
            write_stdout(help.str());
        } catch (const OutputError& e) {
            print_error(e.what());
            return 1;
        }
        return 0;
    }
    std::vector<CLI::App*> parsed = app.get_subcommands();
    const CLI::App* command = parsed.empty() ? &app : parsed.front();
    Problem found = problem(app, command, stop);
    print_error(found.text + " (see " + command_path(found.help) + " --help)");
    return 2;
}

}  // namespace kaz_tool
