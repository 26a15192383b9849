#pragma once
// Confinement of a plug-in process. The keeper prepares it once, from descriptors it opens
// once (never from paths resolved again later); each plug-in process applies it to itself
// before any code of the plug-in runs, in this order:
//   process_group       its own process group, and SIGKILL when its keeper dies (done when
//                       it is started)
//   closed_descriptors  every descriptor closed but the ones it is given
//   empty_environment   the environment cleared, its strings wiped from memory too
//   rlimits             RLIMIT_CORE and RLIMIT_FSIZE at 0; with a memory limit, RLIMIT_AS
//                       once the instance is mapped (bound_address_space)
//   network_namespace   a new, empty network namespace (with a user namespace when
//                       unprivileged), where the kernel permits one; a keeper that already
//                       has its own lends it
//   no_new_privs        PR_SET_NO_NEW_PRIVS, and once the filter is in force every capability
//                       dropped (kaz run as root), so that no limit can be raised again
//   landlock_abi_N      where the kernel has Landlock: files may only be read, and only in the
//                       system library folders and ld.so.cache (the plug-in itself comes from
//                       a sealed memory file, which no rule needs); no TCP bind or connect
//                       (ABI >= 4); no signal or abstract unix socket reaching out of the
//                       process (ABI >= 6)
//   seccomp             a system call filter: memory, reads and writes of the descriptors it
//                       was given, messages on its socket to the keeper, its own address
//                       space limit, files opened for reading (Landlock says which), signal
//                       masks and handlers, clocks and sleeps, exit, and signals to itself.
//                       No process and no thread can be made (clone, clone3, fork, vfork are
//                       blocked). Every argument compared is compared as the kernel reads it
//                       (32-bit arguments in their low 32 bits).
// A blocked call is not run: the kernel holds the caller and tells the keeper through the
// filter's listener (sent to the keeper as the filter is installed), and the keeper ends the
// process with a sandbox_violation naming the call. Nothing the plug-in does in its process
// changes that verdict. A call of another ABI (int 0x80, x32) kills the process with SIGSYS.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <linux/filter.h>

#include "kaz_host/fd.hpp"
#include "kaz_host/sandbox.hpp"

namespace kaz_host::detail {

// Address space a plug-in process may map beyond its memory limit and what it had mapped when
// it got the instance: the plug-in's own code and the host's buffers for the selection and its
// report.
constexpr std::uint64_t address_space_allowance = std::uint64_t{16} << 20;

// Where a plug-in process has its descriptors, besides its standard input (empty), output
// and error (pipes to its keeper).
namespace plugin_fds {
constexpr int report = 3;           // the pipe of its frames to the keeper
constexpr int listener_socket = 4;  // a unix socket to the keeper: the listener, the hand-over
constexpr int image = 5;            // the sealed memory file holding the plug-in
constexpr int ruleset = 6;          // Landlock's ruleset, until it is in force
constexpr int statm = 7;            // its /proc/self/statm, until its address space is bounded
}  // namespace plugin_fds

class Confinement {
public:
    // Prepared in the keeper. `network_lent`: the keeper runs in a network namespace of its
    // own, which its plug-in processes share. Throws SandboxError when a protection the
    // kernel offers cannot be prepared. Disabled settings prepare nothing.
    static Confinement prepare(const SandboxSettings& settings, bool network_lent);

    bool enabled() const { return enabled_; }
    // The descriptor a plug-in process is handed at plugin_fds::ruleset; -1 for none.
    int ruleset() const { return ruleset_.get(); }

    // In the plug-in process, single-threaded, its descriptors in place (plugin_fds): confines
    // it, and returns the names above of the protections in force, in that order (none when
    // disabled). Throws SandboxError.
    std::vector<std::string> apply() const;
    // Then, once the instance is mapped and before the plug-in is loaded: RLIMIT_AS at the
    // address space in use plus `memory_limit` plus address_space_allowance. Nothing without
    // a limit or when disabled. Throws SandboxError.
    void bound_address_space(std::optional<std::uint64_t> memory_limit) const;

private:
    bool enabled_ = false;
    bool network_lent_ = false;
    long landlock_abi_ = 0;
    Fd ruleset_;
    std::vector<sock_filter> filter_;
};

// In a keeper: enters a network namespace of its own, lent to its plug-in processes; false
// where the kernel permits none.
bool enter_network_namespace();

// The Landlock ABI of this kernel, 0 without Landlock.
long landlock_abi();

// The system call a listener reports: its number and architecture (AUDIT_ARCH_*).
struct BlockedCall {
    std::uint64_t number = 0;
    std::uint32_t arch = 0;
};

// The tag of the message in which the plug-in process sends its listener on
// plugin_fds::listener_socket (passing.hpp).
constexpr char listener_tag = 'L';

// In the keeper: the call a listener holds, once it is readable.
std::optional<BlockedCall> blocked_call(int listener);

// "openat" for the number and architecture of a blocked call.
std::string system_call_name(const BlockedCall& call);

}  // namespace kaz_host::detail
