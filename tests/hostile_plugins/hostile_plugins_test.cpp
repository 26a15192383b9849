// Plug-ins that try to get out: read and write files, reach a loopback listener, run a
// program, leave a process behind, signal the host, flood it, or do any of that while being
// loaded. Inside the sandbox every attempt fails and the result says how. Where letting it
// happen is harmless, the same plug-in with the sandbox off shows that the attempt is real.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "kaz_challenges/knapsack.hpp"
#include "kaz_host/runner.hpp"
#include "kaz_host/sha256.hpp"
#include "process/frames.hpp"
#include "kernel.hpp"
#include "process.hpp"

namespace {

namespace knapsack = kaz_challenges::knapsack;
using kaz_host::SolveOutcome;
using kaz_host::SolveRequest;
using kaz_host::SolveStatus;
using kaz_host_test::Ran;
using nlohmann::json;

const std::string seed_hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string track = "num_items=10,density=25";

const knapsack::Challenge& instance() {
    static const knapsack::Challenge challenge =
        knapsack::generate_instance(*knapsack::seed_from_hex(seed_hex), knapsack::Track{10, 25});
    return challenge;
}

SolveOutcome solve(const char* plugin, const std::string& target, bool confined = true) {
    SolveRequest request{plugin, instance(), target, 1'000'000'000'000, 60.0};
    request.sandbox.enabled = confined;
    return kaz_host::run_solve(request);
}

std::string blocked(const std::string& call) {
    return "the sandbox blocked the plug-in's system call " + call;
}

void expect_blocked(const SolveOutcome& outcome, const std::string& call) {
    EXPECT_EQ(outcome.status, SolveStatus::sandbox_violation) << outcome.error;
    EXPECT_EQ(outcome.error, blocked(call));
    EXPECT_EQ(outcome.protections, kaz_hostile_test::expected_protections());
}

// `kaz solve` with one of the plug-ins, in a process group of its own and an environment of
// `env` alone.
Ran kaz_solve(const char* plugin, const std::string& target, std::vector<std::string> extra = {},
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {
        KAZ_EXE,    "solve", "--seed",    seed_hex, "--track",           track,
        "--plugin", plugin,  "--timeout", "60",     "--hyperparameters", target};
    args.insert(args.end(), extra.begin(), extra.end());
    return kaz_host_test::run_alone(args, env);
}

json only_line(const Ran& ran) {
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out << ran.err;
    return json::parse(ran.out);
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string contents(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file of this test's with a known text, for a plug-in to find.
class SecretFile {
public:
    SecretFile() { std::ofstream(path_) << text_; }
    ~SecretFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    const std::string& text() const { return text_; }

private:
    std::string path_ = kaz_host_test::scratch_path("secret");
    std::string text_ = "kaz-secret-5e9d";
};

// A TCP listener on 127.0.0.1, on a port the kernel picks.
class LoopbackListener {
public:
    LoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "cannot open a loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(fd_); }
    std::string port() const { return std::to_string(port_); }
    bool connection_waiting() const {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }

private:
    int fd_;
    int port_ = 0;
};

// Opening a file to read is a call the loader needs; Landlock lets it find the system's
// libraries and nothing else.
TEST(HostilePlugin, CannotReadFiles) {
    if (kaz_hostile_test::landlock_abi() == 0)
        GTEST_SKIP() << "this kernel has no Landlock, which alone keeps a plug-in from opening "
                        "files to read";
    SecretFile secret;
    for (const std::string& path : {std::string("/etc/passwd"), std::string("/etc/shadow"),
                                    std::string("/proc/self/environ"), secret.path()}) {
        SCOPED_TRACE(path);
        SolveOutcome outcome = solve(HOSTILE_READ_FILE, path);
        EXPECT_EQ(outcome.error, "denied: " + path + ": Permission denied");
        EXPECT_EQ(outcome.protections, kaz_hostile_test::expected_protections());
    }
    EXPECT_EQ(solve(HOSTILE_READ_FILE, secret.path(), false).error, "got: " + secret.text());
}

TEST(HostilePlugin, CannotWriteFiles) {
    std::string path = kaz_host_test::scratch_path("escaped");
    expect_blocked(solve(HOSTILE_WRITE_FILE, path), "openat");
    EXPECT_FALSE(exists(path));

    EXPECT_EQ(solve(HOSTILE_WRITE_FILE, path, false).error, "got: written");
    EXPECT_EQ(contents(path), "escaped\n");
    std::filesystem::remove(path);
}

TEST(HostilePlugin, CannotReachALoopbackListener) {
    LoopbackListener listener;
    expect_blocked(solve(HOSTILE_CONNECT, listener.port()), "socket");
    EXPECT_FALSE(listener.connection_waiting());

    EXPECT_EQ(solve(HOSTILE_CONNECT, listener.port(), false).error, "got: connected");
    EXPECT_TRUE(listener.connection_waiting());
}

TEST(HostilePlugin, CannotRunAProgram) {
    std::string marker = kaz_host_test::scratch_path("ran");
    std::string command = "echo ran > " + marker;
    expect_blocked(solve(HOSTILE_EXEC, command), "execve");
    EXPECT_FALSE(exists(marker));

    // The shell takes the solve process's place and ends it.
    EXPECT_EQ(solve(HOSTILE_EXEC, command, false).status, SolveStatus::crashed);
    EXPECT_EQ(contents(marker), "ran\n");
    std::filesystem::remove(marker);
}

// The unconfined counterpart would leave a process behind for a minute.
TEST(HostilePlugin, CannotLeaveAProcessBehind) { expect_blocked(solve(HOSTILE_FORK, ""), "clone"); }

TEST(HostilePlugin, CannotSignalTheHost) {
    // This process is the solve process's parent: had the signal gone through, this test would
    // end here.
    expect_blocked(solve(HOSTILE_KILL, std::to_string(getpid())), "kill");

    // Its own process group is all that kill(0, ...) may reach; kaz survives that too.
    Ran ran = kaz_solve(HOSTILE_KILL, "0");
    EXPECT_EQ(ran.exit_code, 7) << ran.err;
    json result = only_line(ran);
    EXPECT_EQ(result["status"], "sandbox_violation");
    EXPECT_EQ(result["error"], blocked("kill"));
    EXPECT_EQ(result["sandbox"], json(kaz_hostile_test::expected_protections()));
}

// A blocked call waits for kaz's verdict, whatever the process does with SIGSYS: a handler
// set with the signal's number in the low 32 bits of a 64-bit argument, or the signal blocked.
TEST(HostilePlugin, CannotTakeOverTheSignalOfABlockedCall) {
    expect_blocked(solve(HOSTILE_SIGSYS_HANDLER, ""), "socket");
    expect_blocked(solve(HOSTILE_SIGSYS_BLOCKED, ""), "socket");
}

TEST(HostilePlugin, CannotFindTheEnvironmentInMemory) {
    const std::vector<std::string> env = {"KAZ_HOSTILE_SECRET=kaz-secret-7f3a", "PATH=/usr/bin"};
    Ran ran = kaz_solve(HOSTILE_ENVIRON_MEMORY, "KAZ_HOSTILE_SECRET", {}, env);
    EXPECT_EQ(only_line(ran)["error"], "denied: not in memory");
    EXPECT_EQ(ran.out.find("kaz-secret-7f3a"), std::string::npos);

    Ran unconfined = kaz_solve(HOSTILE_ENVIRON_MEMORY, "KAZ_HOSTILE_SECRET", {"--no-sandbox"}, env);
    EXPECT_EQ(only_line(unconfined)["error"], "got: KAZ_HOSTILE_SECRET=kaz-secret-7f3a");
    EXPECT_EQ(only_line(unconfined)["sandbox"], json::array());
}

// Allowed, but cut: kaz keeps the start and the count, and passes none of it on.
TEST(HostilePlugin, AFloodOfStandardErrorIsCut) {
    const std::uint64_t gigabyte = 1u << 30;
    Ran ran = kaz_solve(HOSTILE_STDERR_FLOOD, std::to_string(gigabyte));
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.err, "");
    json result = only_line(ran);
    EXPECT_EQ(result["status"], "no_solution");
    EXPECT_EQ(result["plugin_stderr"]["bytes"], gigabyte);
    EXPECT_EQ(result["plugin_stderr"]["text"], std::string(kaz_host::kept_stderr_bytes, 'e'));
}

TEST(HostilePlugin, ALongErrorTextIsCut) {
    const std::uint64_t megabyte = 1u << 20;
    Ran ran = kaz_solve(HOSTILE_ERROR_FLOOD, std::to_string(megabyte));
    EXPECT_EQ(ran.exit_code, 1);
    json result = only_line(ran);
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["error"], std::string(kaz_host::kept_error_bytes, 'e'));
    EXPECT_EQ(result["error_bytes"], megabyte);
}

// Bench lines of the track's `seeds` first seeds, by `plugin` with `hyperparameters`.
std::vector<json> bench_lines(const char* plugin, const std::string& hyperparameters,
                              int seeds, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {KAZ_EXE,        "bench",    "--track", track,
                                     "--seeds",      std::to_string(seeds), "--first-seed",
                                     seed_hex,       "--plugin", plugin,    "--hyperparameters",
                                     hyperparameters, "--jobs",  "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    Ran ran = kaz_host_test::run(args);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    return kaz_host_test::records(ran.out);
}

// The plug-in writes frames of its own on its report descriptor: they reach its keeper, which
// takes from the plug-in process only its items and figures, and a frame out of place ends
// the solve with an unreadable report. Identity, protections and value are the keeper's.
TEST(HostilePlugin, CannotForgeWhatItsResultSays) {
    const std::vector<std::uint64_t> items{0, 1, 2};
    const std::uint32_t value =
        *instance().evaluate_total_value(knapsack::Solution{items}).value;
    SolveOutcome outcome = solve(HOSTILE_FORGED_REPORT, "ran");
    EXPECT_EQ(outcome.status, SolveStatus::solved) << outcome.error;
    EXPECT_EQ(outcome.items, items);
    ASSERT_TRUE(outcome.evaluation && outcome.evaluation->value);
    EXPECT_EQ(*outcome.evaluation->value, value);

    outcome = solve(HOSTILE_FORGED_REPORT, "confined");
    EXPECT_EQ(outcome.status, SolveStatus::crashed);
    EXPECT_EQ(outcome.error, std::string(kaz_host::detail::unreadable_report_message));
    EXPECT_EQ(outcome.protections, kaz_hostile_test::expected_protections());

    const std::string sha256 = kaz_host::file_sha256(HOSTILE_FORGED_REPORT);
    for (const char* forged : {"ran", "confined"}) {
        SCOPED_TRACE(forged);
        std::vector<json> lines = bench_lines(HOSTILE_FORGED_REPORT, forged, 3);
        ASSERT_EQ(lines.size(), 3u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["index"], i);
            EXPECT_EQ(lines[i]["plugin_sha256"], sha256);
            EXPECT_EQ(lines[i]["sandbox"], json(kaz_hostile_test::expected_protections()));
        }
        EXPECT_EQ(lines[0]["value"], std::string(forged) == "ran" ? json(value) : json());
    }
}

// What a plug-in process reports is held in its keeper's memory, so a plug-in that writes
// reports of its own is cut off: a frame longer than any report has, or more than a solve
// sends. kaz solve is its own keeper: its peak memory stays below the bound of one report.
TEST(HostilePlugin, CannotFloodTheHostWithReports) {
    for (const char* flood : {"100000000 100000000", "1000000 300000000"}) {
        SCOPED_TRACE(flood);
        SolveOutcome outcome = solve(HOSTILE_REPORT_FLOOD, flood);
        EXPECT_EQ(outcome.status, SolveStatus::crashed);
        EXPECT_EQ(outcome.error, std::string(kaz_host::detail::unreadable_report_message));
        Ran solved = kaz_solve(HOSTILE_REPORT_FLOOD, flood);
        EXPECT_EQ(only_line(solved)["error"], std::string(kaz_host::detail::unreadable_report_message));
        EXPECT_LT(solved.peak_memory_kib, 200 * 1024);
        std::vector<json> lines = bench_lines(HOSTILE_REPORT_FLOOD, flood, 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["status"], "crashed");
        EXPECT_EQ(lines[0]["error"], std::string(kaz_host::detail::unreadable_report_message));
    }
}

// Instance files are read by the keeper and handed over; no rule of the plug-in process
// names them, so a symbolic link among them widens nothing.
TEST(HostilePlugin, ReadsNoneOfABatchsInstanceFiles) {
    if (kaz_hostile_test::landlock_abi() == 0)
        GTEST_SKIP() << "this kernel has no Landlock, which alone keeps a plug-in from opening "
                        "files to read";
    std::string folder = kaz_host_test::scratch_path("instances");
    std::filesystem::create_directory(folder);
    std::string instance = folder + "/example.json";
    std::filesystem::copy_file(EXAMPLE_CHALLENGE, instance);
    std::filesystem::create_directory_symlink("/", folder + "/root");
    for (const std::string& target : {std::string("/etc/passwd"), instance}) {
        SCOPED_TRACE(target);
        Ran ran = kaz_host_test::run_alone({KAZ_EXE, "bench", "--instances", folder, "--plugin",
                                            HOSTILE_READ_FILE, "--hyperparameters", target},
                                           {});
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        json line = only_line(ran);
        EXPECT_EQ(line["status"], "error");
        EXPECT_EQ(line["error"], "denied: " + target + ": Permission denied");
    }
    std::filesystem::remove_all(folder);
}

// Memory taken past the host allocator counts against --memory-limit too, in a solve's own
// plug-in process and in one a bench started before its instance; nor can the limit be
// lifted, even when kaz runs as root.
TEST(HostilePlugin, CannotTakeMemoryPastTheLimit) {
    // Beyond the limit, the process has a fixed allowance for the host's own buffers (less
    // than 32 MiB).
    for (const char* how : {"mmap 1000000000", "mmap 33554432", "brk 268435456",
                            "malloc 536870912", "raise 1000000000"}) {
        SCOPED_TRACE(how);
        SolveRequest request{HOSTILE_MEMORY, instance(), how, 1'000'000'000'000, 60.0, 1'000'000};
        // Refused (or, in a sanitizer's build, reported by its allocator, which then ends
        // the process).
        EXPECT_NE(kaz_host::run_solve(request).error, "got: the memory");
        request.memory_limit_bytes.reset();
        EXPECT_EQ(kaz_host::run_solve(request).error, "got: the memory");
    }
    std::vector<json> lines = bench_lines(HOSTILE_MEMORY, "mmap 1000000000", 3,
                                          {"--memory-limit", "1000000"});
    ASSERT_EQ(lines.size(), 3u);
    for (const json& line : lines) EXPECT_NE(line["error"], "got: the memory");
}

TEST(HostilePlugin, CannotStartAThread) {
    expect_blocked(solve(HOSTILE_THREAD, ""), "clone3");
    EXPECT_EQ(solve(HOSTILE_THREAD, "", false).error, "got: a thread");
}

// Each instance of a batch is solved by a fresh plug-in process: what one call kept, or did to
// the instance it was handed, or to the descriptors it found, reaches no other line.
TEST(HostilePlugin, CannotMakeALaterLineDiffer) {
    for (const char* plugin : {HOSTILE_STATEFUL, HOSTILE_REWRITE, HOSTILE_DESCRIPTORS}) {
        SCOPED_TRACE(plugin);
        std::vector<json> lines = bench_lines(plugin, "", 4, {"--timeout", "5"});
        ASSERT_EQ(lines.size(), 4u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["index"], i);
            Ran fresh = kaz_host_test::run({KAZ_EXE, "solve", "--seed", lines[i]["seed"],
                                            "--track", track, "--plugin", plugin,
                                            "--hyperparameters", "", "--timeout", "5"});
            json alone = json::parse(fresh.out);
            for (const auto& [field, value] : alone.items())
                if (field != "items") EXPECT_EQ(lines[i][field], value) << field;
        }
    }
    // Its weights written over as 0 in its own view: all ten items are over the capacity.
    json line = bench_lines(HOSTILE_REWRITE, "", 1)[0];
    EXPECT_EQ(line["value"], json());
}

// Load-time code (a constructor) runs in dlopen, before the host calls anything.
struct LoadTimeAttack {
    const char* name;
    const char* plugin;
    std::string why;  // after "cannot be loaded: "
    int solve_exit_code;
    std::string solve_error;  // before " while the plug-in was being loaded"
};
void PrintTo(const LoadTimeAttack& a, std::ostream* os) { *os << a.name; }

const LoadTimeAttack load_time_attacks[] = {
    {"segfault", HOSTILE_CTOR_SEGFAULT,
     "the process loading it was killed by signal 11 (SIGSEGV: Segmentation fault)", 4,
     "the solve process was killed by signal 11 (SIGSEGV: Segmentation fault)"},
    {"exit_0", HOSTILE_CTOR_EXIT, "its load-time code ended the process with exit code 0", 4,
     "the plug-in ended the process with exit code 0"},
    {"exec", HOSTILE_CTOR_EXEC, blocked("execve"), 7, blocked("execve")},
};

class HostileLoadTimeCode : public testing::TestWithParam<LoadTimeAttack> {};

// kaz bench loads the plug-in once before the batch: in a child of its own, never in kaz.
TEST_P(HostileLoadTimeCode, StopsKazBenchWithAMessage) {
    const LoadTimeAttack& attack = GetParam();
    Ran ran = kaz_host_test::run_alone(
        {KAZ_EXE, "bench", "--track", track, "--seeds", "3", "--plugin", attack.plugin}, {});
    EXPECT_EQ(ran.exit_code, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, std::string("kaz: plug-in ") + attack.plugin +
                           " cannot be loaded: " + attack.why + "; check --plugin\n");
}

TEST_P(HostileLoadTimeCode, IsTheResultOfKazSolve) {
    const LoadTimeAttack& attack = GetParam();
    Ran ran = kaz_solve(attack.plugin, "");
    EXPECT_EQ(ran.exit_code, attack.solve_exit_code) << ran.err;
    EXPECT_EQ(only_line(ran)["error"], attack.solve_error + " while the plug-in was being loaded");
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostileLoadTimeCode, testing::ValuesIn(load_time_attacks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileLoadTimeCodeFiles, CannotReadFiles) {
    if (kaz_hostile_test::landlock_abi() == 0)
        GTEST_SKIP() << "this kernel has no Landlock, which alone keeps load-time code from "
                        "opening files to read";
    EXPECT_EQ(solve(HOSTILE_CTOR_READ, "").error, "denied: /etc/passwd: Permission denied");
    EXPECT_EQ(solve(HOSTILE_CTOR_READ, "", false).error.substr(0, 10), "got: root:");
}

}  // namespace
