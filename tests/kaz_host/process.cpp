/*
 * Runs a program as a child process and turns its exit, output and peak memory into a Ran that
 * tests can check. The public runners all end in run_with, which sends the child's two streams to
 * scratch files, waits for it, reads the files back and deletes them. Those file names differ per
 * process but not per call, so runs within one test process must not overlap.
 */
#include "process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <gtest/gtest.h>

namespace kaz_host_test {

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<nlohmann::json> records(const std::string& jsonl) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(jsonl);
    // A final newline adds no record, but a blank line reaches parse, which throws on empty input.
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<nlohmann::json> without_wall_time(std::vector<nlohmann::json> lines) {
    for (nlohmann::json& line : lines) line.erase("wall_seconds");
    return lines;
}

std::string scratch_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kaz_host_test_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Process 1234 gets 2000001234.
unsigned unshared_uid() { return 2000000000u + static_cast<unsigned>(getpid()); }

namespace {

// The pointers borrow from `texts`, which must outlive the list unchanged; the null ends it, as
// exec requires.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& t : texts) list.push_back(const_cast<char*>(t.c_str()));
    list.push_back(nullptr);
    return list;
}

// `env` null: this process's environment.
Ran run_with(const std::vector<std::string>& argv, const std::vector<std::string>* env,
             bool own_group) {
    std::string out_path = scratch_path("stdout"), err_path = scratch_path("stderr");
    std::vector<char*> args = pointers(argv);
    std::vector<char*> environment = env ? pointers(*env) : std::vector<char*>();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // Done before exec, so the program never runs a step in the caller's group.
        if (own_group) setpgid(0, 0);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Neither call searches PATH, so argv[0] has to be a path.
        if (env)
            execve(args[0], args.data(), environment.data());
        else
            execv(args[0], args.data());
        // Reached only when exec fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, not a maximum over earlier ones.
    wait4(child, &status, 0, &usage);
    Ran ran;
    ran.peak_memory_kib = usage.ru_maxrss;
    // exit(3) gives 3; abort(), ending in SIGABRT, gives -6.
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    ran.out = read_file(out_path);
    ran.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return ran;
}

}  // namespace

Ran run(const std::vector<std::string>& argv) { return run_with(argv, nullptr, false); }

Ran run_alone(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    return run_with(argv, &env, true);
}

Ran kaz(std::vector<std::string> args) {
    args.insert(args.begin(), KAZ_EXE);
    return run(args);
}

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

void expect_refused(const Ran& ran, const BadInput& c) {
    EXPECT_EQ(ran.exit_code, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(c.message_part), std::string::npos) << ran.err;
    // Counts newlines, so a message without its final one fails too.
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

}  // namespace kaz_host_test
