#pragma once
// Runs a program to completion and keeps what it wrote; the built kaz tool and the files and
// JSON lines it writes, for the tests that drive it from outside.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kaz_host_test {

struct Ran {
    int exit_code = -1;  // -signal when killed by one
    std::string out;
    std::string err;
    long peak_memory_kib = 0;  // its largest resident set
};

Ran run(const std::vector<std::string>& argv);

// The same in a process group of its own, so that a signal to its group cannot reach the
// caller, and with exactly the environment `env` ("NAME=value" each).
Ran run_alone(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// Runs the built kaz with `args`.
Ran kaz(std::vector<std::string> args);

// A path for a scratch file, unique to this test process and `name`.
std::string scratch_path(const std::string& name);

// A user id that no other process runs as, for tests that count the processes of a user under
// RLIMIT_NPROC: a shared one (such as nobody's) also counts those of tests running beside them.
unsigned unshared_uid();

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);

// One JSON value per line.
std::vector<nlohmann::json> records(const std::string& jsonl);

// Result lines without wall_seconds, the one field that differs between runs.
std::vector<nlohmann::json> without_wall_time(std::vector<nlohmann::json> lines);

// A command line that kaz must refuse: exit code 2, nothing on standard output and one line
// on standard error holding `message_part`.
struct BadInput {
    const char* name;
    std::vector<std::string> args;
    const char* message_part;
};
void PrintTo(const BadInput& c, std::ostream* os);
void expect_refused(const Ran& ran, const BadInput& c);

}  // namespace kaz_host_test
