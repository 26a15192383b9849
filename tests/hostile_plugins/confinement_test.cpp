// The confinement itself, not only its effect on a plug-in: the seccomp filter installed in a
// running plug-in process, read back from the kernel and run on the calls a plug-in could make,
// and the Landlock ruleset a keeper prepares, put in force alone in a child of this test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel.hpp"
#include "process/confinement.hpp"

namespace {

// What a classic BPF seccomp program returns for `data`: a small interpreter of the
// instructions such programs use.
std::uint32_t run_filter(const std::vector<sock_filter>& program, const seccomp_data& data) {
    std::uint32_t a = 0, x = 0, memory[BPF_MEMWORDS] = {};
    auto word_at = [&](std::uint32_t offset) {
        std::uint32_t w = 0;
        std::memcpy(&w, reinterpret_cast<const char*>(&data) + offset, sizeof w);
        return w;
    };
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& i = program[pc];
        const std::uint32_t operand = BPF_SRC(i.code) == BPF_X ? x : i.k;
        switch (BPF_CLASS(i.code)) {
            case BPF_LD:
                a = BPF_MODE(i.code) == BPF_ABS ? word_at(i.k)
                    : BPF_MODE(i.code) == BPF_MEM ? memory[i.k]
                                                  : i.k;
                break;
            case BPF_LDX: x = BPF_MODE(i.code) == BPF_MEM ? memory[i.k] : i.k; break;
            case BPF_ST: memory[i.k] = a; break;
            case BPF_STX: memory[i.k] = x; break;
            case BPF_ALU:
                switch (BPF_OP(i.code)) {
                    case BPF_AND: a &= operand; break;
                    case BPF_OR: a |= operand; break;
                    case BPF_ADD: a += operand; break;
                    case BPF_SUB: a -= operand; break;
                    case BPF_LSH: a <<= operand; break;
                    case BPF_RSH: a >>= operand; break;
                    default: ADD_FAILURE() << "ALU op " << BPF_OP(i.code); return 0;
                }
                break;
            case BPF_JMP: {
                bool taken = false;
                switch (BPF_OP(i.code)) {
                    case BPF_JA: pc += i.k; continue;
                    case BPF_JEQ: taken = a == operand; break;
                    case BPF_JGT: taken = a > operand; break;
                    case BPF_JGE: taken = a >= operand; break;
                    case BPF_JSET: taken = (a & operand) != 0; break;
                    default: ADD_FAILURE() << "JMP op " << BPF_OP(i.code); return 0;
                }
                pc += taken ? i.jt : i.jf;
                break;
            }
            case BPF_RET: return BPF_RVAL(i.code) == BPF_A ? a : i.k;
            case BPF_MISC: BPF_MISCOP(i.code) == BPF_TAX ? x = a : a = x; break;
        }
    }
    ADD_FAILURE() << "the program ran off its end";
    return 0;
}

seccomp_data call(int nr, std::initializer_list<std::uint64_t> args = {},
                  std::uint32_t arch = AUDIT_ARCH_X86_64) {
    seccomp_data data{};
    data.nr = nr;
    data.arch = arch;
    std::size_t i = 0;
    for (std::uint64_t arg : args) data.args[i++] = arg;
    return data;
}

std::string status_field(pid_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(name + ":"))
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

// kaz solve with a plug-in that waits, and the filter of its plug-in process.
class LingeringSolve : public testing::Test {
protected:
    void SetUp() override {
        kaz_ = fork();
        if (kaz_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execl(KAZ_EXE, KAZ_EXE, "solve", "--seed", std::string(64, '0').c_str(), "--track",
                  "num_items=5,density=25", "--plugin", HOSTILE_LINGER, "--timeout", "120",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string children = "/proc/" + std::to_string(kaz_) + "/task/" +
                               std::to_string(kaz_) + "/children";
        for (int i = 0; i < 2000 && plugin_ <= 0; ++i) {
            std::ifstream(children) >> plugin_;
            if (plugin_ > 0 && status_field(plugin_, "Seccomp_filters") != "1") plugin_ = 0;
            if (plugin_ <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void TearDown() override {
        kill(kaz_, SIGKILL);
        waitpid(kaz_, nullptr, 0);
    }
    // Its filter, read while it is stopped under ptrace.
    std::vector<sock_filter> installed_filter() {
        std::vector<sock_filter> program;
        if (ptrace(PTRACE_SEIZE, plugin_, 0, 0) != 0 ||
            ptrace(PTRACE_INTERRUPT, plugin_, 0, 0) != 0 ||
            waitpid(plugin_, nullptr, __WALL) != plugin_) {
            ADD_FAILURE() << "cannot stop the plug-in process: " << std::strerror(errno);
            return program;
        }
        long count = ptrace(PTRACE_SECCOMP_GET_FILTER, plugin_, 0, nullptr);
        if (count > 0) {
            program.resize(static_cast<std::size_t>(count));
            ptrace(PTRACE_SECCOMP_GET_FILTER, plugin_, 0, program.data());
        } else {
            ADD_FAILURE() << "cannot read the filter: " << std::strerror(errno);
        }
        ptrace(PTRACE_DETACH, plugin_, 0, 0);
        return program;
    }
    pid_t kaz_ = -1;
    pid_t plugin_ = 0;
};

constexpr std::uint64_t high = std::uint64_t{1} << 32;

TEST_F(LingeringSolve, ItsFilterComparesWhatTheKernelReads) {
    ASSERT_GT(plugin_, 0) << "no plug-in process";
    const std::vector<sock_filter> filter = installed_filter();
    ASSERT_FALSE(filter.empty());
    const auto pid = static_cast<std::uint64_t>(plugin_);
    struct Case {
        const char* name;
        seccomp_data data;
        std::uint32_t action;
    };
    const Case cases[] = {
        {"write to its report", call(SYS_write, {3}), SECCOMP_RET_ALLOW},
        {"write to its report, high bits set", call(SYS_write, {3 | high}), SECCOMP_RET_ALLOW},
        {"write to another descriptor", call(SYS_write, {9}), SECCOMP_RET_USER_NOTIF},
        {"open to read", call(SYS_openat, {0, 0, O_RDONLY}), SECCOMP_RET_ALLOW},
        {"open to write", call(SYS_openat, {0, 0, O_WRONLY}), SECCOMP_RET_USER_NOTIF},
        {"open to create, high bits set", call(SYS_openat, {0, 0, O_CREAT | high}),
         SECCOMP_RET_USER_NOTIF},
        {"the older open, to read", call(SYS_open, {0, O_RDONLY}), SECCOMP_RET_ALLOW},
        {"the older open, to write", call(SYS_open, {0, O_RDWR}), SECCOMP_RET_USER_NOTIF},
        {"signal to itself", call(SYS_kill, {pid, SIGTERM}), SECCOMP_RET_ALLOW},
        {"signal to its keeper", call(SYS_kill, {static_cast<std::uint64_t>(kaz_), SIGTERM}),
         SECCOMP_RET_USER_NOTIF},
        {"signal to a pid sharing its low bits", call(SYS_kill, {pid | high, SIGTERM}),
         SECCOMP_RET_ALLOW},
        {"its address space limit", call(SYS_prlimit64, {0, RLIMIT_AS, 4096, 0}),
         SECCOMP_RET_ALLOW},
        {"another limit", call(SYS_prlimit64, {0, RLIMIT_NOFILE, 4096, 0}),
         SECCOMP_RET_USER_NOTIF},
        {"another process's limit", call(SYS_prlimit64, {pid, RLIMIT_AS, 4096, 0}),
         SECCOMP_RET_USER_NOTIF},
        {"clone of a thread", call(SYS_clone, {0x3d0f00}), SECCOMP_RET_USER_NOTIF},
        {"clone of a process", call(SYS_clone, {SIGCHLD}), SECCOMP_RET_USER_NOTIF},
        {"clone3", call(SYS_clone3), SECCOMP_RET_USER_NOTIF},
        {"fork", call(SYS_fork), SECCOMP_RET_USER_NOTIF},
        {"vfork", call(SYS_vfork), SECCOMP_RET_USER_NOTIF},
        {"socket", call(SYS_socket, {AF_INET, SOCK_STREAM, 0}), SECCOMP_RET_USER_NOTIF},
        {"message to another descriptor", call(SYS_sendmsg, {3}), SECCOMP_RET_USER_NOTIF},
        {"a call of i386", call(1, {}, AUDIT_ARCH_I386), SECCOMP_RET_KILL_PROCESS},
        {"a call of x32", call(SYS_write | 0x40000000, {3}), SECCOMP_RET_KILL_PROCESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_filter(filter, c.data) & SECCOMP_RET_ACTION_FULL, c.action) << c.name;
}

// A loopback TCP listener and an abstract unix socket, for the child to try to reach.
TEST(PreparedRuleset, HoldsOnItsOwn) {
    const long abi = kaz_hostile_test::landlock_abi();
    if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(tcp, 4), 0);
    ASSERT_EQ(getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int unix_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    const std::string name = "kaz-ruleset-test-" + std::to_string(getpid());
    std::memcpy(abstract.sun_path + 1, name.data(), name.size());
    const auto abstract_size = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + name.size());
    ASSERT_EQ(bind(unix_listener, reinterpret_cast<sockaddr*>(&abstract), abstract_size), 0);
    ASSERT_EQ(listen(unix_listener, 4), 0);

    kaz_host::detail::Confinement confinement =
        kaz_host::detail::Confinement::prepare(kaz_host::SandboxSettings{}, false);
    ASSERT_GE(confinement.ruleset(), 0);
    // Each bit a check that failed, read from the child's exit code.
    pid_t child = fork();
    if (child == 0) {
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_landlock_restrict_self, confinement.ruleset(), 0) != 0)
            _exit(255);
        int failed = 0;
        if (open("/etc/passwd", O_RDONLY) >= 0 || errno != EACCES) failed |= 1;
        if (open("/etc/ld.so.cache", O_RDONLY) < 0) failed |= 2;
        if (open("/tmp/kaz-ruleset-test", O_WRONLY | O_CREAT, 0600) >= 0) failed |= 4;
        if (abi >= 4) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                errno != EACCES)
                failed |= 8;
        }
        if (abi >= 6) {
            if (kill(getppid(), 0) == 0 || errno != EPERM) failed |= 16;
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(s, reinterpret_cast<sockaddr*>(&abstract), abstract_size) == 0 ||
                errno != EPERM)
                failed |= 32;
        }
        _exit(failed);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(tcp);
    close(unix_listener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 read outside, 2 no system library, 4 wrote, 8 TCP, 16 signal, 32 abstract socket";
}

}  // namespace
