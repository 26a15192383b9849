#include "confinement.hpp"

#include <linux/capability.h>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "passing.hpp"

namespace kaz_host::detail {
namespace {

// `what` failed with errno (or `error`); `object` is what it was applied to.
[[noreturn]] void fail(const char* what, const char* object = nullptr, int error = errno) {
    std::string message = std::string("cannot confine the plug-in's process: ") + what;
    if (object != nullptr) message += std::string(" ") + object;
    throw SandboxError(message + ": " + std::strerror(error));
}

// --- descriptors, environment, limits --------------------------------------------------------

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

// Reads a small /proc file of this process whole; empty when it cannot.
std::string read_proc_file(const char* path) {
    char text[4096];
    Fd file(open(path, O_RDONLY | O_CLOEXEC));
    ssize_t size = file.get() < 0 ? -1 : read(file.get(), text, sizeof text - 1);
    if (size <= 0) return {};
    return std::string(text, static_cast<std::size_t>(size));
}

// Fields 50 and 51 of /proc/self/stat: where the kernel put the environment strings.
std::pair<char*, char*> initial_environment_block() {
    std::string line = read_proc_file("/proc/self/stat");
    // The command name, field 2, is in parentheses and may hold anything.
    auto field = line.rfind(')');
    if (field == std::string::npos) return {nullptr, nullptr};
    constexpr int env_start_field = 50;
    char* addresses[2] = {nullptr, nullptr};
    for (int number = 3; number <= env_start_field + 1; ++number) {
        field = line.find(' ', field + 1);
        if (field == std::string::npos) return {nullptr, nullptr};
        if (number >= env_start_field)
            addresses[number - env_start_field] =
                reinterpret_cast<char*>(std::strtoull(line.c_str() + field + 1, nullptr, 10));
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

void limit(int resource, const char* name, rlim_t value) {
    rlimit bound{value, value};
    if (setrlimit(resource, &bound) != 0) fail("setrlimit", name);
}

// /proc/self/statm, opened while files may still be opened, at plugin_fds::statm.
void keep_statm_open() {
    int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0) fail("open", "/proc/self/statm");
    if (statm == plugin_fds::statm) return;
    const Fd opened(statm);
    if (dup3(statm, plugin_fds::statm, O_CLOEXEC) != plugin_fds::statm)
        fail("dup3", "/proc/self/statm");
}

// The bytes of address space this process has mapped (field 1 of /proc/self/statm, in pages).
std::uint64_t address_space_in_use() {
    char text[256];
    ssize_t size = pread(plugin_fds::statm, text, sizeof text - 1, 0);
    if (size <= 0) fail("reading /proc/self/statm");
    text[size] = '\0';
    return std::strtoull(text, nullptr, 10) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

void set_limits() {
    limit(RLIMIT_CORE, "RLIMIT_CORE", 0);
    limit(RLIMIT_FSIZE, "RLIMIT_FSIZE", 0);
}

// Without them (kaz run as root), no limit can be raised again, nor anything done that
// only they allow. The ambient set goes with the permitted one.
void drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) fail("capset");
}

// --- Landlock --------------------------------------------------------------------------------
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

// What ld.so reads to load the libraries a plug-in needs: folders, and the one file.
constexpr const char* system_library_folders[] = {
    "/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64",
    "/usr/libx32", "/usr/local/lib"};
constexpr const char* loader_cache = "/etc/ld.so.cache";

// A path that is not there, or not of the kind expected, is left out: nothing can be read
// there anyway. Opened once, here, and the rule made from that descriptor.
void allow_reading(int ruleset, const char* path, bool folder) {
    Fd target(open(path, O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
    struct stat st {};
    if (target.get() < 0 || fstat(target.get(), &st) != 0) return;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return;
    LandlockPathBeneathAttr rule{landlock_read_file, target.get()};
    if (syscall(SYS_landlock_add_rule, ruleset, landlock_rule_path_beneath, &rule, 0) != 0)
        fail("landlock_add_rule", path);
}

Fd landlock_ruleset(long abi) {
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
    for (const char* folder : system_library_folders) allow_reading(ruleset.get(), folder, true);
    allow_reading(ruleset.get(), loader_cache, false);
    return ruleset;
}

// --- seccomp ---------------------------------------------------------------------------------

// Stands for the plug-in process's own pid in the filter, which is compiled once, before any
// such process exists; each process writes its pid over it. No pid is this large.
constexpr std::uint32_t own_pid_placeholder = 0x6b617a21;

// An allow list, compiled to BPF in the keeper, so that no libseccomp code runs confined.
class AllowList {
public:
    AllowList() : ctx_(seccomp_init(SCMP_ACT_NOTIFY)) {
        if (ctx_ == nullptr) fail("seccomp_init", nullptr, ENOMEM);
        // Calls of other ABIs (int 0x80, x32) end the process: there is no listener's
        // verdict to wait for on a call whose number means something else.
        check(seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS),
              "seccomp_attr_set");
        // no_new_privs is set apart, before Landlock.
        check(seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_NNP, 0), "seccomp_attr_set");
        // The calls in a binary tree rather than a list: as the kernel installs a filter it
        // runs it for every call number (to cache the ones always allowed), so the cost of
        // starting each plug-in process grows with the longest path through it.
        check(seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_OPTIMIZE, 2), "seccomp_attr_set");
    }
    AllowList(const AllowList&) = delete;
    AllowList& operator=(const AllowList&) = delete;
    ~AllowList() { seccomp_release(ctx_); }

    void allow(int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        check(seccomp_rule_add_array(ctx_, SCMP_ACT_ALLOW, call,
                                     static_cast<unsigned>(conditions.size()), conditions.begin()),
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

// A 32-bit argument equal to `value`: the kernel reads only its low half, so the high half,
// whatever the caller put there, is not compared.
scmp_arg_cmp low_half_is(unsigned index, std::uint32_t value) {
    return scmp_arg_cmp{index, SCMP_CMP_MASKED_EQ, 0xffffffffu, value};
}
// A 32-bit argument with none of `bits` set.
scmp_arg_cmp none_of(unsigned index, std::uint32_t bits) {
    return scmp_arg_cmp{index, SCMP_CMP_MASKED_EQ, bits, 0};
}
// A 64-bit argument (a pointer, a size) equal to `value`.
scmp_arg_cmp whole_is(unsigned index, scmp_datum_t value) {
    return scmp_arg_cmp{index, SCMP_CMP_EQ, value, 0};
}

// Memory, exit, signal masks, handlers and returns, clocks, waiting and randomness.
constexpr int running_calls[] = {
    SCMP_SYS(mmap),          SCMP_SYS(munmap),       SCMP_SYS(mremap),
    SCMP_SYS(brk),           SCMP_SYS(madvise),      SCMP_SYS(mprotect),
    SCMP_SYS(exit),          SCMP_SYS(exit_group),   SCMP_SYS(rt_sigreturn),
    SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigaction), SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall), SCMP_SYS(getpid),     SCMP_SYS(gettid),
    SCMP_SYS(futex),         SCMP_SYS(sched_yield),  SCMP_SYS(getrandom),
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
    SCMP_SYS(time),          SCMP_SYS(nanosleep),    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(pause),         SCMP_SYS(set_robust_list), SCMP_SYS(rseq),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(getrlimit), SCMP_SYS(sysinfo)};

// Opening files to read them (the loader), besides the open itself.
constexpr int reading_calls[] = {SCMP_SYS(read),  SCMP_SYS(pread64),    SCMP_SYS(close),
                                 SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
                                 SCMP_SYS(lseek)};

std::vector<sock_filter> compile_filter(std::span<const int> kept, int listener_socket) {
    AllowList list;
    for (int fd : kept)
        for (int call : {SCMP_SYS(write), SCMP_SYS(writev)})
            list.allow(call, {low_half_is(0, static_cast<std::uint32_t>(fd))});
    for (int call : running_calls) list.allow(call);
    for (int call : reading_calls) list.allow(call);
    constexpr std::uint32_t writing =
        O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    list.allow(SCMP_SYS(openat), {none_of(2, writing)});
    // The older call, which some runtimes (a sanitizer's) make.
    list.allow(SCMP_SYS(open), {none_of(1, writing)});
    // The listener goes to the keeper on this socket, once the filter is in force, and the
    // instance comes on it.
    for (int call : {SCMP_SYS(sendmsg), SCMP_SYS(recvmsg)})
        list.allow(call, {low_half_is(0, static_cast<std::uint32_t>(listener_socket))});
    // Reading the process's limits; setting its address space's, which the process does once
    // it has the instance, and which without capabilities can only come down from there.
    list.allow(SCMP_SYS(prlimit64), {low_half_is(0, 0), whole_is(2, 0)});
    list.allow(SCMP_SYS(prlimit64), {low_half_is(0, 0), low_half_is(1, RLIMIT_AS)});
    // Dropping its capabilities once the filter is in force; without any left, a call can
    // drop no more.
    list.allow(SCMP_SYS(capset));
    // isatty(), which stdio asks.
    list.allow(SCMP_SYS(ioctl), {low_half_is(1, TCGETS)});
    // abort() and raise() signal their own process, nothing else.
    list.allow(SCMP_SYS(tgkill), {low_half_is(0, own_pid_placeholder)});
    list.allow(SCMP_SYS(kill), {low_half_is(0, own_pid_placeholder)});
    return list.compile();
}

// The filter as this process installs it: its own pid where the placeholder stands.
std::vector<sock_filter> with_own_pid(std::vector<sock_filter> filter) {
    auto pid = static_cast<std::uint32_t>(getpid());
    for (sock_filter& instruction : filter)
        if (instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) && instruction.k == own_pid_placeholder)
            instruction.k = pid;
    return filter;
}

void install_filter(const std::vector<sock_filter>& compiled, int listener_socket) {
    std::vector<sock_filter> filter = with_own_pid(compiled);
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    int listener = static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0) fail("seccomp");
    // Its copy in flight keeps it open whatever this process does next.
    if (int error = send_descriptor(listener_socket, listener_tag, listener))
        fail("sending the filter's listener", nullptr, error);
    close(listener);
}

// stdio asks fstat how to buffer a stream at its first write.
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

long landlock_abi() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, landlock_create_ruleset_version);
    return abi > 0 ? abi : 0;
}

bool enter_network_namespace() {
    if (unshare(CLONE_NEWNET) == 0) return true;
    // Without the right to make a network namespace, a user namespace gives it.
    return errno == EPERM && unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
}

Confinement Confinement::prepare(const SandboxSettings& settings, bool network_lent) {
    Confinement confinement;
    if (!settings.enabled) return confinement;
    confinement.enabled_ = true;
    confinement.network_lent_ = network_lent;
    confinement.landlock_abi_ = landlock_abi();
    if (confinement.landlock_abi_ > 0) confinement.ruleset_ = landlock_ruleset(confinement.landlock_abi_);
    constexpr int writable[] = {STDOUT_FILENO, STDERR_FILENO, plugin_fds::report};
    confinement.filter_ = compile_filter(writable, plugin_fds::listener_socket);
    return confinement;
}

std::vector<std::string> Confinement::apply() const {
    std::vector<std::string> in_force;
    if (!enabled_) return in_force;
    // Its group and the signal at its keeper's death were set as it started.
    in_force.push_back("process_group");
    const bool ruleset = landlock_abi_ > 0;
    std::vector<int> kept = {STDIN_FILENO,        STDOUT_FILENO,     STDERR_FILENO,
                             plugin_fds::report,  plugin_fds::listener_socket, plugin_fds::image};
    if (ruleset) kept.push_back(plugin_fds::ruleset);
    close_other_descriptors(kept);
    in_force.push_back("closed_descriptors");
    empty_environment();
    in_force.push_back("empty_environment");
    set_limits();
    keep_statm_open();
    in_force.push_back("rlimits");
    if (network_lent_ || enter_network_namespace()) in_force.push_back("network_namespace");
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("PR_SET_NO_NEW_PRIVS");
    in_force.push_back("no_new_privs");
    if (ruleset) {
        if (syscall(SYS_landlock_restrict_self, plugin_fds::ruleset, 0) != 0)
            fail("landlock_restrict_self");
        close(plugin_fds::ruleset);
        in_force.push_back("landlock_abi_" + std::to_string(landlock_abi_));
    }
    buffer_stdout_now();
    skip_host_exit_handlers();
    install_filter(filter_, plugin_fds::listener_socket);
    // Only now: the listener in flight to the keeper counts against the limit of this user's
    // descriptors in flight, which a process with them is not held to.
    drop_capabilities();
    in_force.push_back("seccomp");
    return in_force;
}

void Confinement::bound_address_space(std::optional<std::uint64_t> memory_limit) const {
    if (!enabled_) return;
    if (!memory_limit) {
        close(plugin_fds::statm);
        return;
    }
    std::uint64_t in_use = address_space_in_use();
    close(plugin_fds::statm);
    std::uint64_t bound = in_use + std::min(*memory_limit, RLIM_INFINITY - 1 - in_use -
                                                               address_space_allowance) +
                          address_space_allowance;
    limit(RLIMIT_AS, "RLIMIT_AS", bound);
}

std::optional<BlockedCall> blocked_call(int listener) {
    static const seccomp_notif_sizes sizes = [] {
        seccomp_notif_sizes s{};
        if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &s) != 0) s.seccomp_notif = 0;
        return s;
    }();
    std::vector<char> buffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, buffer.data()) != 0) return std::nullopt;
    seccomp_notif notification{};
    std::memcpy(&notification, buffer.data(), sizeof notification);
    return BlockedCall{static_cast<std::uint64_t>(notification.data.nr), notification.data.arch};
}

std::string system_call_name(const BlockedCall& call) {
    char* name = call.number <= INT32_MAX
                     ? seccomp_syscall_resolve_num_arch(call.arch, static_cast<int>(call.number))
                     : nullptr;
    if (name == nullptr) return "number " + std::to_string(call.number);
    std::string text = name;
    std::free(name);
    return text;
}

}  // namespace kaz_host::detail
