/*
 * Builds the challenge of a seed and a track and writes it as JSON to standard output or to a
 * file. The type of exception tells the caller which side failed: UsageError for bad input or a
 * file that cannot be opened, OutputError for a write that fails later.
 */
#include "generate_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <CLI/CLI.hpp>

#include "inputs.hpp"
#include "output.hpp"
#include "run_options.hpp"
#include "kaz_host/fd.hpp"

namespace kaz_tool {

namespace knapsack = kaz_challenges::knapsack;

GenerateCommand::GenerateCommand(CLI::App& command) {
    command.footer(R"(
Exit status: 0; 1 when the challenge cannot be written (such as to a full disk); 2 for bad
input (such as a density above 100, or an --output that cannot be created).)");
    command.add_option("--seed", seed_, "Seed: 64 hex digits")->type_name("HEX64")->required();
    command
        .add_option("--track", track_,
                    "Track: num_items=N,density=D with D a percentage from 0 to 100")
        ->type_name("T")
        ->required();
    add_text_option(command, "-o,--output", output_file_, "Write here instead of stdout")
        ->type_name("FILE");
}

int GenerateCommand::run() {
    // Both texts are parsed and the challenge is built before the output is opened, since O_TRUNC
    // would otherwise empty an existing file even when the input is bad.
    knapsack::Seed seed = parse_seed(seed_);
    knapsack::Track track = parse_track(track_);
    const knapsack::Challenge challenge = generate_challenge(seed, track);
    if (!output_file_) {
        try {
            knapsack::write_challenge_json(challenge, STDOUT_FILENO);
        } catch (const std::system_error& e) {
            throw OutputError("cannot write the challenge to standard output: " +
                              e.code().message());
        }
        return 0;
    }
    const std::string& path = *output_file_;
    kaz_host::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) throw UsageError("cannot write " + path + ": " + std::strerror(errno));
    try {
        knapsack::write_challenge_json(challenge, file.get());
    } catch (const std::system_error& e) {
        throw OutputError("cannot write " + path + ": " + e.code().message());
    }
    // Some file systems report a failed write only on close, so a full disk may first show here,
    // and exiting 0 without this check would hide it.
    if (int error = file.close(); error != 0)
        throw OutputError("cannot write " + path + ": " + std::strerror(error));
    return 0;
}

}  // namespace kaz_tool
