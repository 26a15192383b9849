// Challenge files are opened once and the digest is of the bytes solved: a FIFO that serves one
// instance to the first open and another to the second cannot pair one's result with the
// other's digest; endless devices are refused at the first byte; kaz verify runs a line only
// from a regular file; kaz bench refuses a file changed after the run took its digest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using kaz_host_test::kaz;
using kaz_host_test::Ran;
using kaz_host_test::read_file;
using kaz_host_test::records;
using nlohmann::json;

// A FIFO whose writer serves `texts`, one to each open by a reader, until dropped.
class FifoServer {
public:
    FifoServer(std::string path, std::vector<std::string> texts) : path_(std::move(path)) {
        EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0) << path_;
        writer_ = std::thread([this, texts = std::move(texts)] { serve(texts); });
    }
    ~FifoServer() {
        stop_ = true;
        writer_.join();
        fs::remove(path_);
    }
    const std::string& path() const { return path_; }

private:
    void serve(const std::vector<std::string>& texts) {
        // A reader that leaves early makes a write fail with EPIPE, not end this process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (const std::string& text : texts) {
            int fd = -1;
            // Opening for writing without blocking fails until a reader has it open.
            while (!stop_ && (fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0);
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            ::close(fd);
            // The next text is for the next reader, once this one has closed its end.
            while (!stop_ && (fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0) {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

std::string write_scratch(const std::string& name, const std::string& text) {
    const std::string path = kaz_host_test::scratch_path(name);
    std::ofstream(path) << text;
    return path;
}

// Two instances and what `kaz solve` reports for each from a regular file.
class ChallengeFiles : public testing::Test {
protected:
    void SetUp() override {
        a_text_ = read_file(EXAMPLE_CHALLENGE);
        b_text_ =
            kaz({"generate", "--seed", std::string(64, '1'), "--track", "num_items=30,density=50"})
                .out;
        a_ = solve(write_scratch("a.json", a_text_));
        b_ = solve(write_scratch("b.json", b_text_));
        ASSERT_NE(a_["challenge_sha256"], b_["challenge_sha256"]);
        ASSERT_NE(a_["runtime_signature"], b_["runtime_signature"]);
    }
    void TearDown() override {
        fs::remove(kaz_host_test::scratch_path("a.json"));
        fs::remove(kaz_host_test::scratch_path("b.json"));
        fs::remove(lines_);
    }
    static json solve(const std::string& file) {
        Ran ran = kaz({"solve", "--challenge", file});
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        return json::parse(ran.out);
    }
    // `record` as a result file of one line.
    std::string lines(const json& record) {
        std::ofstream(lines_) << record.dump() << '\n';
        return lines_;
    }

    std::string a_text_, b_text_;
    json a_, b_;
    std::string lines_ = kaz_host_test::scratch_path("lines.jsonl");
};

TEST_F(ChallengeFiles, SolveNamesTheBytesItSolved) {
    FifoServer fifo(kaz_host_test::scratch_path("a_then_b"), {a_text_, b_text_});
    const json solved = solve(fifo.path());
    EXPECT_EQ(solved["challenge_sha256"], a_["challenge_sha256"]);
    EXPECT_EQ(solved["runtime_signature"], a_["runtime_signature"]);
    EXPECT_EQ(solved["value"], a_["value"]);
}

TEST_F(ChallengeFiles, EndlessBytesAreRefusedAtTheFirst) {
    Ran zeros = kaz({"solve", "--challenge", "/dev/zero"});
    EXPECT_EQ(zeros.exit_code, 2);
    EXPECT_NE(zeros.err.find("its name holds the byte 0x00"), std::string::npos) << zeros.err;
    // A valid instance followed by what no challenge holds.
    const std::string trailing = write_scratch("trailing", a_text_ + '\0');
    Ran after = kaz({"solve", "--challenge", trailing});
    EXPECT_EQ(after.exit_code, 2);
    EXPECT_NE(after.err.find("is not valid JSON"), std::string::npos) << after.err;
    fs::remove(trailing);
}

// A FIFO is no file a result can be checked against, honest or not, with a writer or without:
// verify refuses it at once, and a device of zeros the same way.
TEST_F(ChallengeFiles, VerifyRunsLinesOnlyFromARegularFile) {
    FifoServer a_then_b(kaz_host_test::scratch_path("verify_a_then_b"), {a_text_, b_text_});
    FifoServer honest(kaz_host_test::scratch_path("verify_a"), {a_text_});
    const std::string unserved = kaz_host_test::scratch_path("unserved");
    ASSERT_EQ(mkfifo(unserved.c_str(), 0600), 0);
    json b_with_a_digest = b_;
    b_with_a_digest["challenge_sha256"] = a_["challenge_sha256"];
    const struct {
        const char* what;
        json line;
        std::string file;
    } cases[] = {
        {"B's result under A's digest", b_with_a_digest, a_then_b.path()},
        {"A's own result", a_, honest.path()},
        {"no writer", a_, unserved},
        {"zeros", a_, "/dev/zero"},
    };
    for (const auto& c : cases) {
        json line = c.line;
        line["challenge_file"] = c.file;
        Ran ran = kaz({"verify", lines(line)});
        EXPECT_EQ(ran.exit_code, 1) << c.what << ": " << ran.out << ran.err;
        const std::vector<json> found = records(ran.out);
        ASSERT_EQ(found.size(), 1u) << c.what << ": " << ran.out;
        EXPECT_EQ(found[0]["field"], "challenge_file") << c.what;
        EXPECT_NE(found[0]["error"].get<std::string>().find(
                      ", not a regular file, so it cannot be the file that was solved"),
                  std::string::npos)
            << c.what << ": " << found[0];
    }
    fs::remove(unserved);
    // From the regular file it was solved from, the same line agrees.
    json line = a_;
    line["challenge_file"] = kaz_host_test::scratch_path("a.json");
    EXPECT_EQ(kaz({"verify", lines(line)}).exit_code, 0);
}

// The run's identity holds each file's digest from before the first solve; a file changed
// after that is not solved under it. The first instance spins until its timeout, and the
// second is changed once the first has been read for its solve.
TEST(ChallengeFilesInABench, AFileChangedDuringTheRunIsNotSolved) {
    const fs::path dir = kaz_host_test::scratch_path("changing");
    fs::create_directories(dir);
    json spinning = json::parse(read_file(EXAMPLE_CHALLENGE));
    spinning["seed"] = "04" + std::string(62, '0');  // the stand-in plug-in spins on it
    std::ofstream(dir / "a.json") << spinning.dump();
    fs::copy_file(EXAMPLE_CHALLENGE, dir / "b.json");

    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir / "a.json").c_str(), IN_CLOSE_NOWRITE), 0);
    std::future<Ran> bench = std::async(std::launch::async, [&] {
        return kaz({"bench", "--instances", dir, "--plugin", BY_SEED_PLUGIN, "--jobs", "1",
                    "--timeout", "3"});
    });
    // a.json is read twice: for the run's digest, then for its solve.
    for (int closes = 0; closes < 2;) {
        pollfd ready{watch, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "a.json was read " << closes << " times";
        inotify_event event{};
        char buffer[sizeof event + NAME_MAX + 1];
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof event + event.len)) {
            std::memcpy(&event, buffer + at, sizeof event);
            ++closes;
        }
    }
    std::ofstream(dir / "b.json", std::ios::app) << "\n";
    ::close(watch);

    const Ran ran = bench.get();
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    const std::vector<json> lines = records(ran.out);
    ASSERT_EQ(lines.size(), 2u) << ran.out;
    EXPECT_EQ(lines[0]["status"], "timeout");
    EXPECT_EQ(lines[1]["status"], "unreadable");
    EXPECT_NE(lines[1]["error"].get<std::string>().find("changed while the bench ran"),
              std::string::npos)
        << lines[1];
    fs::remove_all(dir);
}

}  // namespace
