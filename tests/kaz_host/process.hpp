#pragma once
// Runs a program to completion and keeps what it wrote.
#include <string>
#include <vector>

namespace kaz_host_test {

struct Ran {
    int exit_code = -1;  // -signal when killed by one
    std::string out;
    std::string err;
};

Ran run(const std::vector<std::string>& argv);

// A path for a scratch file, unique to this test process and `name`.
std::string scratch_path(const std::string& name);

}  // namespace kaz_host_test
