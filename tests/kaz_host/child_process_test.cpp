// The host's children as this process sees them: started with signals as a new process has
// them, ended whatever their body does, and never left behind, running or unreaped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "process/child_process.hpp"
#include "process/frames.hpp"

namespace {

using namespace kaz_host::detail;

// Gone, or a zombie that is not ours to reap.
bool dead(pid_t pid) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field, name, state;
        if (!(stat >> pid_field >> name >> state) || state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Up to the first line feed of what the child reports.
std::string report_line(const RunningChild& child) {
    std::string line;
    char c;
    while (read(child.report.get(), &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(RunningChild, GoingOutOfScopeKillsItsGroupAndReapsIt) {
    pid_t pid = -1;
    pid_t grandchild = -1;
    {
        RunningChild child = spawn_child({"a test child", std::nullopt, true, true}, [] {
            pid_t waiter = fork();
            if (waiter == 0) {
                pause();
                _exit(0);
            }
            send_to_parent(child_report_fd, std::to_string(waiter) + "\n");
            pause();
        });
        pid = child.pid();
        grandchild = std::stoi(report_line(child));
        RunningChild moved = std::move(child);
        EXPECT_TRUE(child.reaped());
        EXPECT_FALSE(moved.reaped());
    }
    // Reaped: no zombie of ours is left.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(dead(grandchild));
}

// Whatever this process does with the stop signals and SIGPIPE, and its blocking of them while
// it forks, the child starts ignoring the stop signals (its parent ends it when it stops), with
// SIGPIPE's default and this process's mask.
TEST(RunningChild, StartsIgnoringTheStopSignalsWithThisProcesssMask) {
    struct sigaction ignore {}, by_default {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    struct sigaction old_int {}, old_term {}, old_pipe {};
    ASSERT_EQ(sigaction(SIGINT, &by_default, &old_int), 0);
    ASSERT_EQ(sigaction(SIGTERM, &by_default, &old_term), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
    EndedChild ended = run_child("a test child", std::nullopt, std::nullopt, false, Captures(),
                                 max_report_bytes, [] {
                                     sigset_t mask;
                                     sigprocmask(SIG_SETMASK, nullptr, &mask);
                                     std::string seen;
                                     for (int signal : {SIGINT, SIGTERM, SIGPIPE}) {
                                         struct sigaction now {};
                                         sigaction(signal, nullptr, &now);
                                         seen += now.sa_handler == SIG_DFL   ? "default"
                                                 : now.sa_handler == SIG_IGN ? "ignored"
                                                                             : "handled";
                                         seen += sigismember(&mask, signal) ? " blocked," : ",";
                                     }
                                     send_to_parent(STDOUT_FILENO, seen);
                                     _exit(0);
                                 });
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(ended.captures.out.head(), "ignored,ignored,default,");
}

// An exception out of the body ends the child there; it never runs on in this process's code.
TEST(RunChild, ABodyThatThrowsEndsTheChildWithTheMessage) {
    const pid_t test = getpid();
    EndedChild ended = run_child("a test child", std::nullopt, std::nullopt, false, Captures(),
                                 max_report_bytes, [] { throw std::runtime_error("no instance"); });
    ASSERT_EQ(getpid(), test);
    ASSERT_TRUE(WIFEXITED(ended.wait_status)) << ended.wait_status;
    EXPECT_EQ(WEXITSTATUS(ended.wait_status), child_failed_exit_code);
    EXPECT_EQ(ended.captures.err.head(), "kaz host: a test child failed: no instance\n");
}

}  // namespace
