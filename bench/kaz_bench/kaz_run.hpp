#pragma once
// Running the built kaz from a benchmark, timed end to end.
#include <string>
#include <vector>

// Seconds of `kaz args...` (KAZ_EXE) with its output to `out` and its errors dropped, or -1
// when it failed. Spawned without copying this process, whose instances would make a fork
// slow.
double kaz_seconds(std::vector<std::string> args, const std::string& out = "/dev/null");
