#pragma once
// What this kernel offers the sandbox, found out independently of it.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kaz_hostile_test {

// 0 without Landlock.
inline long landlock_abi() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u /* VERSION */);
    return abi > 0 ? abi : 0;
}

// Whether a child may make a network namespace, directly or in a user namespace.
inline bool network_namespace_permitted() {
    pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a confined child's result lists on this kernel.
inline std::vector<std::string> expected_protections() {
    std::vector<std::string> names{"process_group", "closed_descriptors", "empty_environment",
                                   "rlimits"};
    if (network_namespace_permitted()) names.push_back("network_namespace");
    names.push_back("no_new_privs");
    if (long abi = landlock_abi()) names.push_back("landlock_abi_" + std::to_string(abi));
    names.push_back("seccomp");
    return names;
}

}  // namespace kaz_hostile_test
