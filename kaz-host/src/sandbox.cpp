#include "sandbox.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "child_process.hpp"
#include "child_report.hpp"

namespace kaz_host::detail {
namespace {

// `what` failed with errno (or `error`); `object` is what it was applied to.
[[noreturn]] void fail(const char* what, const char* object = nullptr, int error = errno) {
    std::string message = std::string("cannot confine the plug-in's process: ") + what;
    if (object != nullptr) message += std::string(" ") + object;
    throw SandboxError(message + ": " + std::strerror(error));
}

// --- process group, descriptors, environment, limits ---------------------------------------

void own_process_group() {
    if (setpgid(0, 0) != 0) fail("setpgid");
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail("PR_SET_PDEATHSIG");
}

void close_other_descriptors(std::span<const int> keep) {
    std::vector<int> kept(keep.begin(), keep.end());
    std::sort(kept.begin(), kept.end());
    unsigned next = 0;
    for (int fd : kept) {
        if (fd < 0 || static_cast<unsigned>(fd) < next) continue;
        if (static_cast<unsigned>(fd) > next && close_range(next, fd - 1, 0) != 0)
            fail("close_range");
        next = static_cast<unsigned>(fd) + 1;
    }
    if (close_range(next, ~0u, 0) != 0) fail("close_range");
}

// Fields 50 and 51 of /proc/self/stat: where the kernel put the environment strings.
std::pair<char*, char*> initial_environment_block() {
    char line[4096];
    Fd stat(open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    ssize_t size = stat.get() < 0 ? -1 : read(stat.get(), line, sizeof line - 1);
    if (size <= 0) return {nullptr, nullptr};
    line[size] = '\0';
    // The command name, field 2, is in parentheses and may hold anything.
    const char* field = std::strrchr(line, ')');
    if (field == nullptr) return {nullptr, nullptr};
    constexpr int env_start_field = 50;
    char* addresses[2] = {nullptr, nullptr};
    for (int number = 3; number <= env_start_field + 1; ++number) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr) return {nullptr, nullptr};
        if (number >= env_start_field)
            addresses[number - env_start_field] =
                reinterpret_cast<char*>(std::strtoull(field + 1, nullptr, 10));
    }
    return {addresses[0], addresses[1]};
}

// Clearing environ is not enough: the strings stay in memory, where the kernel put them at
// exec and wherever setenv copied them, for the plug-in to find.
void empty_environment() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        std::memset(*entry, 0, std::strlen(*entry));
    auto [start, end] = initial_environment_block();
    if (start != nullptr && end > start)
        std::memset(start, 0, static_cast<std::size_t>(end - start));
    if (clearenv() != 0) fail("clearenv");
}

void limit(int resource, const char* name) {
    rlimit zero{0, 0};
    if (setrlimit(resource, &zero) != 0) fail("setrlimit", name);
}

void set_limits() {
    limit(RLIMIT_CORE, "RLIMIT_CORE");
    limit(RLIMIT_FSIZE, "RLIMIT_FSIZE");
}

// Without the right to make a network namespace, the user namespace gives it.
bool enter_network_namespace() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    return errno == EPERM && unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
}

// --- Landlock ------------------------------------------------------------------------------
// Declared here as of ABI 6: the system's header may be older than the kernel.

struct LandlockRulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};

struct __attribute__((packed)) LandlockPathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
};

constexpr unsigned landlock_create_ruleset_version = 1u << 0;
constexpr int landlock_rule_path_beneath = 1;
constexpr std::uint64_t landlock_read_file = 1ull << 2;
constexpr std::uint64_t landlock_fs_abi1 = (1ull << 13) - 1;           // execute .. make_sym
constexpr std::uint64_t landlock_fs_refer = 1ull << 13;                // ABI 2
constexpr std::uint64_t landlock_fs_truncate = 1ull << 14;             // ABI 3
constexpr std::uint64_t landlock_fs_ioctl_dev = 1ull << 15;            // ABI 5
constexpr std::uint64_t landlock_net_tcp = (1ull << 0) | (1ull << 1);  // bind, connect: ABI 4
// Abstract unix sockets and signals: ABI 6.
constexpr std::uint64_t landlock_scope_all = (1ull << 0) | (1ull << 1);

// What ld.so reads to load a plug-in and the libraries it needs.
constexpr const char* system_library_paths[] = {
    "/lib",       "/lib32",     "/lib64",      "/libx32",        "/usr/lib",
    "/usr/lib32", "/usr/lib64", "/usr/libx32", "/usr/local/lib", "/etc/ld.so.cache"};

// A path that cannot be opened is left out: nothing can be read there anyway, and a plug-in
// file that is not there is reported by the loading.
void allow_reading(int ruleset, const char* path) {
    Fd target(open(path, O_PATH | O_CLOEXEC));
    if (target.get() < 0) return;
    LandlockPathBeneathAttr rule{landlock_read_file, target.get()};
    if (syscall(SYS_landlock_add_rule, ruleset, landlock_rule_path_beneath, &rule, 0) != 0)
        fail("landlock_add_rule", path);
}

long landlock_abi() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock_create_ruleset_version);
    return abi > 0 ? abi : 0;
}

// The ABI in force, or 0 where the kernel has no Landlock.
long restrict_file_access(const std::filesystem::path& plugin,
                          std::span<const std::filesystem::path> host_reads) {
    long abi = landlock_abi();
    if (abi == 0) return 0;
    LandlockRulesetAttr attr{landlock_fs_abi1, 0, 0};
    std::size_t size = sizeof attr.handled_access_fs;
    if (abi >= 2) attr.handled_access_fs |= landlock_fs_refer;
    if (abi >= 3) attr.handled_access_fs |= landlock_fs_truncate;
    if (abi >= 4)
        attr.handled_access_net = landlock_net_tcp, size += sizeof attr.handled_access_net;
    if (abi >= 5) attr.handled_access_fs |= landlock_fs_ioctl_dev;
    if (abi >= 6) attr.scoped = landlock_scope_all, size += sizeof attr.scoped;
    Fd ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (ruleset.get() < 0) fail("landlock_create_ruleset");
    allow_reading(ruleset.get(), plugin.c_str());
    for (const char* path : system_library_paths) allow_reading(ruleset.get(), path);
    for (const std::filesystem::path& path : host_reads) allow_reading(ruleset.get(), path.c_str());
    if (syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) fail("landlock_restrict_self");
    return abi;
}

// --- seccomp -------------------------------------------------------------------------------

// Both filters, compiled first (the memfd they pass through is a file, which RLIMIT_FSIZE
// stops), and what the SIGSYS handler and confine_after_load need.
struct Confinement {
    bool active = false;
    int report_fd = -1;
    std::vector<sock_filter> load_filter;
    std::vector<sock_filter> solve_filter;
    sock_fprog solve_program{};
};
Confinement confinement;

// si_code of a SIGSYS raised by a seccomp filter (asm-generic/siginfo.h, which clashes with
// <signal.h>).
constexpr int sigsys_from_seccomp = 1;

extern "C" void report_blocked_call(int, siginfo_t* info, void*) {
    // SIGSYS sent by the plug-in itself is no verdict of the filter.
    if (info->si_code != sigsys_from_seccomp) return;
    char frame[sandbox_violation_frame_bytes];
    sandbox_violation_frame({static_cast<std::uint64_t>(info->si_syscall), info->si_arch}, frame);
    [[maybe_unused]] ssize_t ignored = write(confinement.report_fd, frame, sizeof frame);
    _exit(sandbox_violation_exit_code);
}

void handle_blocked_calls(int report_fd) {
    confinement.report_fd = report_fd;
    struct sigaction action {};
    action.sa_sigaction = report_blocked_call;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigset_t sigsys;
    sigemptyset(&sigsys);
    sigaddset(&sigsys, SIGSYS);
    if (sigaction(SIGSYS, &action, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &sigsys, nullptr) != 0)
        fail("sigaction SIGSYS");
}

// An allow list, compiled to BPF while nothing is confined yet, so that no libseccomp code runs
// under a filter.
class AllowList {
public:
    AllowList() : ctx_(seccomp_init(SCMP_ACT_TRAP)) {
        if (ctx_ == nullptr) fail("seccomp_init", nullptr, ENOMEM);
        // Calls of other ABIs (int 0x80, x32) are blocked the same way.
        check(seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP), "seccomp_attr_set");
        // no_new_privs is set apart, before Landlock.
        check(seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_NNP, 0), "seccomp_attr_set");
    }
    AllowList(const AllowList&) = delete;
    AllowList& operator=(const AllowList&) = delete;
    ~AllowList() { seccomp_release(ctx_); }

    void allow(int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        check(seccomp_rule_add_array(ctx_, SCMP_ACT_ALLOW, call,
                                     static_cast<unsigned>(conditions.size()), conditions.begin()),
              "seccomp_rule_add");
    }
    // The call fails with `error` instead of ending the process.
    void refuse(int call, int error) {
        check(seccomp_rule_add(ctx_, SCMP_ACT_ERRNO(static_cast<std::uint16_t>(error)), call, 0),
              "seccomp_rule_add");
    }

    std::vector<sock_filter> compile() const {
        Fd memory(memfd_create("kaz-seccomp", MFD_CLOEXEC));
        if (memory.get() < 0) fail("memfd_create");
        check(seccomp_export_bpf(ctx_, memory.get()), "seccomp_export_bpf");
        off_t size = lseek(memory.get(), 0, SEEK_END);
        if (size <= 0 || size % sizeof(sock_filter) != 0)
            fail("seccomp_export_bpf", nullptr, EINVAL);
        std::vector<sock_filter> program(static_cast<std::size_t>(size) / sizeof(sock_filter));
        if (pread(memory.get(), program.data(), static_cast<std::size_t>(size), 0) != size)
            fail("pread");
        return program;
    }

private:
    static void check(int rc, const char* what) {
        if (rc < 0) fail(what, nullptr, -rc);
    }
    scmp_filter_ctx ctx_;
};

// Argument `index` of the call compared with `value` (masked by `mask` for SCMP_CMP_MASKED_EQ).
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t value, scmp_datum_t mask = 0) {
    return op == SCMP_CMP_MASKED_EQ ? scmp_arg_cmp{index, op, mask, value}
                                    : scmp_arg_cmp{index, op, value, 0};
}

// Memory, exit, signal masks and returns, clocks, waiting and randomness.
constexpr int running_calls[] = {SCMP_SYS(mmap),
                                 SCMP_SYS(munmap),
                                 SCMP_SYS(mremap),
                                 SCMP_SYS(brk),
                                 SCMP_SYS(madvise),
                                 SCMP_SYS(mprotect),
                                 SCMP_SYS(exit),
                                 SCMP_SYS(exit_group),
                                 SCMP_SYS(rt_sigreturn),
                                 SCMP_SYS(rt_sigprocmask),
                                 SCMP_SYS(sigaltstack),
                                 SCMP_SYS(restart_syscall),
                                 SCMP_SYS(getpid),
                                 SCMP_SYS(gettid),
                                 SCMP_SYS(futex),
                                 SCMP_SYS(sched_yield),
                                 SCMP_SYS(getrandom),
                                 SCMP_SYS(clock_gettime),
                                 SCMP_SYS(clock_getres),
                                 SCMP_SYS(gettimeofday),
                                 SCMP_SYS(time),
                                 SCMP_SYS(nanosleep),
                                 SCMP_SYS(clock_nanosleep),
                                 SCMP_SYS(pause)};

// Opening files to read them, besides the open itself.
constexpr int reading_calls[] = {SCMP_SYS(read),  SCMP_SYS(pread64),    SCMP_SYS(close),
                                 SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
                                 SCMP_SYS(lseek)};

// What both filters let through: reads and writes of the kept descriptors among it.
void allow_running(AllowList& list, std::span<const int> kept) {
    for (int fd : kept)
        for (int call : {SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(writev)})
            list.allow(call, {argument(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(fd))});
    for (int call : running_calls) list.allow(call);
    // Threads, which share the process and its confinement (the host's generator fills a large
    // matrix with one), never a process. clone3 hides its flags from a filter: told it is not
    // there, glibc falls back to clone.
    list.allow(SCMP_SYS(clone), {argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
    list.refuse(SCMP_SYS(clone3), ENOSYS);
    list.allow(SCMP_SYS(set_robust_list));
    list.allow(SCMP_SYS(rseq));
    // Which CPUs a thread may run on (pthread_getattr_np, a sanitizer's new threads).
    list.allow(SCMP_SYS(sched_getaffinity));
    // Reading the process's limits, never setting them; the memory there is (sysconf).
    list.allow(SCMP_SYS(prlimit64), {argument(0, SCMP_CMP_EQ, 0), argument(2, SCMP_CMP_EQ, 0)});
    list.allow(SCMP_SYS(getrlimit));
    list.allow(SCMP_SYS(sysinfo));
    // isatty(), which stdio and sanitizer reports ask.
    list.allow(SCMP_SYS(ioctl), {argument(1, SCMP_CMP_EQ, TCGETS)});
    // Handlers of any signal but SIGSYS, whose handler is the host's.
    list.allow(SCMP_SYS(rt_sigaction), {argument(0, SCMP_CMP_NE, SIGSYS)});
    // abort() and raise() signal their own process, nothing else.
    auto self = static_cast<scmp_datum_t>(getpid());
    list.allow(SCMP_SYS(tgkill), {argument(0, SCMP_CMP_EQ, self)});
    list.allow(SCMP_SYS(kill), {argument(0, SCMP_CMP_EQ, self)});
}

// Files opened for reading only: Landlock says which.
void allow_reading_files(AllowList& list) {
    constexpr scmp_datum_t writing =
        O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    list.allow(SCMP_SYS(openat), {argument(2, SCMP_CMP_MASKED_EQ, 0, writing)});
    for (int call : reading_calls) list.allow(call);
}

void install(const sock_fprog& program) {
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) fail("seccomp");
}

sock_fprog program_of(const std::vector<sock_filter>& filter) {
    return sock_fprog{static_cast<unsigned short>(filter.size()),
                      const_cast<sock_filter*>(filter.data())};
}

// The solve filter, with files opened to read when the host reads some while solving; and the
// load filter, with those always and the one filter confine_after_load installs, from where
// it keeps it.
void compile_filters(std::span<const int> keep_fds, bool host_reads) {
    AllowList solving;
    allow_running(solving, keep_fds);
    if (host_reads) allow_reading_files(solving);
    confinement.solve_filter = solving.compile();
    confinement.solve_program = program_of(confinement.solve_filter);

    AllowList loading;
    allow_running(loading, keep_fds);
    allow_reading_files(loading);
    auto solve_program = reinterpret_cast<scmp_datum_t>(&confinement.solve_program);
    loading.allow(SCMP_SYS(seccomp),
                  {argument(0, SCMP_CMP_EQ, SECCOMP_SET_MODE_FILTER), argument(1, SCMP_CMP_EQ, 0),
                   argument(2, SCMP_CMP_EQ, solve_program)});
    confinement.load_filter = loading.compile();
}

void filter_system_calls(int report_fd) {
    handle_blocked_calls(report_fd);
    confinement.active = true;
    install(program_of(confinement.load_filter));
}

// stdio asks fstat how to buffer a stream at its first write; the solve filter has no fstat.
void buffer_stdout_now() {
    if (std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ) != 0) fail("setvbuf");
}

// When the plug-in calls exit(), the handlers registered after this one (the plug-in's own)
// run, and this one ends the process: the host's handlers and static destructors, and a
// sanitizer's checks at exit, would make system calls the sandbox blocks.
extern "C" void end_without_host_handlers(int status, void*) {
    std::fflush(nullptr);
    _exit(status);
}

void skip_host_exit_handlers() {
    if (on_exit(end_without_host_handlers, nullptr) != 0) fail("on_exit", nullptr, ENOMEM);
}

}  // namespace

SandboxReport confine_before_load(const SandboxSettings& settings,
                                  const std::filesystem::path& plugin, int report_fd,
                                  std::span<const int> keep_fds,
                                  std::span<const std::filesystem::path> host_reads) {
    SandboxReport report;
    if (!settings.enabled) return report;
    if (!host_reads.empty() && landlock_abi() == 0)
        throw SandboxError(
            "this kernel has no Landlock, without which the sandbox cannot let kaz read the "
            "instance files while the plug-in is loaded and keep the plug-in from reading "
            "every other file");
    auto in_force = [&](std::string name) { report.protections.push_back(std::move(name)); };
    compile_filters(keep_fds, !host_reads.empty());
    own_process_group();
    in_force("process_group");
    close_other_descriptors(keep_fds);
    in_force("closed_descriptors");
    empty_environment();
    in_force("empty_environment");
    set_limits();
    in_force("rlimits");
    if (enter_network_namespace()) in_force("network_namespace");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("PR_SET_NO_NEW_PRIVS");
    in_force("no_new_privs");
    if (long abi = restrict_file_access(plugin, host_reads); abi > 0)
        in_force("landlock_abi_" + std::to_string(abi));
    buffer_stdout_now();
    skip_host_exit_handlers();
    filter_system_calls(report_fd);
    in_force("seccomp");
    return report;
}

void confine_after_load() {
    if (!confinement.active) return;
    install(confinement.solve_program);
}

std::string system_call_name(std::uint32_t arch, std::uint64_t number) {
    char* name = number <= INT32_MAX
                     ? seccomp_syscall_resolve_num_arch(arch, static_cast<int>(number))
                     : nullptr;
    if (name == nullptr) return "number " + std::to_string(number);
    std::string text = name;
    std::free(name);
    return text;
}

}  // namespace kaz_host::detail
