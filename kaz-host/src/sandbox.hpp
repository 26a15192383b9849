#pragma once
// Confinement of a process that is about to load a plug-in, in two steps.
//
// confine_before_load, in the (single-threaded) child before dlopen, applies in this order:
//   process_group       its own process group, and SIGKILL when its parent dies
//   closed_descriptors  every descriptor closed but keep_fds
//   empty_environment   the environment cleared, its strings wiped from memory too
//   rlimits             RLIMIT_CORE and RLIMIT_FSIZE (regular files only: pipes are not
//                       files) at 0. Not RLIMIT_NPROC: it counts threads too, which the host
//                       itself starts, and the filters below refuse new processes anyway.
//   network_namespace   a new, empty network namespace (with a user namespace when
//                       unprivileged), where the kernel permits one
//   no_new_privs        PR_SET_NO_NEW_PRIVS
//   landlock_abi_N      where the kernel has Landlock: files may only be read, and only the
//                       plug-in file, the system library folders and ld.so.cache; no TCP bind
//                       or connect (ABI >= 4); no signal or abstract unix socket reaching out
//                       of the process (ABI >= 6)
//   seccomp             a SIGSYS handler of the host's, then a system call filter with what
//                       loading needs: what a solve needs (below) and opens for reading
// confine_after_load, once the plug-in is loaded, adds a second filter down to what a solve
// needs: memory and the limits on it (read only), threads, reads and writes of keep_fds,
// signal masks and handlers but SIGSYS's, clocks and sleeps, exit, and what glibc's abort does
// (signals to the process itself). Everything else, opening files among it (unless the host
// reads some, see host_reads), is blocked; so are other system call ABIs (int 0x80, x32).
// Both filters let threads be made and no process: a process that must fork per solve has to
// do so before confine_before_load.
//
// A blocked call raises SIGSYS; the host's handler writes the sandbox_violation frame with
// the call's number and architecture to the report descriptor and ends the process with
// sandbox_violation_exit_code. The plug-in cannot replace that handler (rt_sigaction for
// SIGSYS is blocked); if it blocks SIGSYS instead, the kernel kills the process with it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "kaz_host/sandbox.hpp"

namespace kaz_host::detail {

struct SandboxReport {
    // The names above of the protections in force, in that order; empty when disabled.
    std::vector<std::string> protections;
};

// `report_fd` must be among `keep_fds`, the descriptors the process may read and write.
// `host_reads` are files the host itself reads once the plug-in is loaded (a batch's instance
// files): Landlock lets them be read, and the solve filter lets files be opened for reading;
// without Landlock that would let the plug-in read every file, so SandboxError. Throws
// SandboxError too when a protection the kernel offers cannot be applied. Disabled settings
// change nothing.
SandboxReport confine_before_load(const SandboxSettings& settings,
                                  const std::filesystem::path& plugin, int report_fd,
                                  std::span<const int> keep_fds,
                                  std::span<const std::filesystem::path> host_reads = {});

// After confine_before_load in the same process; does nothing when that was disabled.
// Throws SandboxError when the filter cannot be installed.
void confine_after_load();

// "openat" for the number and architecture (AUDIT_ARCH_*) a violation record carries.
std::string system_call_name(std::uint32_t arch, std::uint64_t number);

}  // namespace kaz_host::detail
