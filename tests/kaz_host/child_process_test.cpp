// The host's children as this process sees them: started with signals as a new process has
// them, ended whatever their body does, and never left behind, running or unreaped.
#include <gtest/gtest.h>
#include <poll.h>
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

namespace {

using namespace kaz_host::detail;

// Gone, or a zombie that is not ours to reap, within `attempts` looks 10 ms apart.
bool dead(pid_t pid, int attempts = 500) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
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
    RunningChild child = spawn_child({"a test child", std::nullopt, true, false}, [] {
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
        send_to_parent(child_report_fd, seen + "\n");
        _exit(0);
    });
    const std::string seen = report_line(child);
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(seen, "ignored,ignored,default,");
}

// An exception out of the body ends the child there; it never runs on in this process's code.
TEST(RunningChild, ABodyThatThrowsEndsTheChildWithTheMessage) {
    const pid_t test = getpid();
    RunningChild child = spawn_child({"a test child", std::nullopt, true, false},
                                     [] { throw std::runtime_error("no instance"); });
    ASSERT_EQ(getpid(), test);
    std::string err;
    char buffer[256];
    for (ssize_t n; (n = read(child.err.get(), buffer, sizeof buffer)) > 0;)
        err.append(buffer, static_cast<std::size_t>(n));
    const int status = child.end();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), child_failed_exit_code);
    EXPECT_EQ(err, "kaz host: a test child failed: no instance\n");
}

// A child that has ended takes its process group along as it is reaped, when it leads one.
TEST(RunningChild, ThatEndedTakesItsProcessGroupAlong) {
    auto grandchild_left_by = [](bool own_group) {
        RunningChild child = spawn_child({"a test child", std::nullopt, true, own_group}, [] {
            pid_t grandchild = fork();
            if (grandchild == 0) {
                pause();
                _exit(0);
            }
            send_to_parent(child_report_fd, std::to_string(grandchild) + "\n");
            _exit(0);
        });
        pid_t grandchild = std::stoi(report_line(child));
        pollfd exited{child.exited().get(), POLLIN, 0};
        EXPECT_EQ(poll(&exited, 1, 10000), 1);
        child.end();
        return grandchild;
    };
    EXPECT_TRUE(dead(grandchild_left_by(true)));
    pid_t survivor = grandchild_left_by(false);
    EXPECT_FALSE(dead(survivor, 20));
    kill(survivor, SIGKILL);
}

}  // namespace
