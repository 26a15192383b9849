#pragma once
// Whether a process that loads a plug-in is confined, and what tells when it could not be.
// A plug-in is native code from whoever wrote it: confined, it can compute, allocate and write
// to the descriptors the host gave it, and nothing else (src/sandbox.hpp lists the steps).
#include <stdexcept>

namespace kaz_host {

struct SandboxSettings {
    // Off: the plug-in runs with every right of the user running the host.
    bool enabled = true;
};

// How a confined process ends when the plug-in makes a system call the sandbox blocks; it
// counts only together with the record of the call on the report pipe.
inline constexpr int sandbox_violation_exit_code = 85;

// The process could not be confined as the settings ask; no code of the plug-in ran.
struct SandboxError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kaz_host
