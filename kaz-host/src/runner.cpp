#include "kaz_host/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "kaz_host/boundary.hpp"

namespace kaz_host {
namespace {

// The child's report, in the order written: a kind byte, then for a run the readings before
// and after, the optional error message and the optional items.
enum class ReportKind : std::uint8_t { ran = 1, load_failed = 2 };

class ReportWriter {
public:
    void byte(std::uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
    void word(std::uint64_t w) { bytes_.append(reinterpret_cast<const char*>(&w), sizeof w); }
    void text(std::string_view t) {
        word(t.size());
        bytes_.append(t);
    }
    void reading(const MeterReading& r) {
        word(static_cast<std::uint64_t>(r.fuel_remaining));
        word(r.runtime_signature);
        word(static_cast<std::uint64_t>(r.curr_memory_usage));
        word(static_cast<std::uint64_t>(r.max_memory_usage));
        word(r.total_memory_usage);
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads a report; any read past the end marks it incomplete (the child died mid-way).
class ReportReader {
public:
    explicit ReportReader(std::string_view bytes) : rest_(bytes) {}
    bool complete() const { return ok_ && rest_.empty(); }
    bool ok() const { return ok_; }

    std::uint8_t byte() {
        if (!take(1)) return 0;
        return static_cast<std::uint8_t>(taken_[0]);
    }
    std::uint64_t word() {
        std::uint64_t w = 0;
        if (take(sizeof w)) std::memcpy(&w, taken_.data(), sizeof w);
        return w;
    }
    std::string text() {
        std::uint64_t len = word();
        if (!ok_ || len > rest_.size()) return fail(), std::string();
        take(len);
        return std::string(taken_);
    }
    MeterReading reading() {
        MeterReading r;
        r.fuel_remaining = static_cast<std::int64_t>(word());
        r.runtime_signature = word();
        r.curr_memory_usage = static_cast<std::int64_t>(word());
        r.max_memory_usage = static_cast<std::int64_t>(word());
        r.total_memory_usage = word();
        return r;
    }

private:
    bool take(std::size_t n) {
        if (!ok_ || n > rest_.size()) return fail(), false;
        taken_ = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return true;
    }
    void fail() { ok_ = false; }

    std::string_view rest_;
    std::string_view taken_;
    bool ok_ = true;
};

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

ReportWriter run_in_child(const SolveRequest& request) {
    ReportWriter report;
    try {
        Plugin plugin = Plugin::load(request.plugin);
        ChallengeView view(request.challenge);
        SolutionCollector collector;
        KazSaveSolution callback = collector.callback();
        std::optional<OwnedText> text;
        if (request.hyperparameters) text.emplace(*request.hyperparameters);

        plugin.set_fuel(request.fuel);
        MeterReading before = plugin.read_meters();
        OwnedError error = plugin.solve(view.get(), callback, text ? text->hand_over() : nullptr);
        MeterReading after = plugin.read_meters();

        report.byte(static_cast<std::uint8_t>(ReportKind::ran));
        report.reading(before);
        report.reading(after);
        report.byte(error != nullptr);
        if (error) report.text(error_message(*error));
        report.byte(collector.items().has_value());
        if (collector.items()) {
            report.word(collector.items()->size());
            for (std::uint64_t item : *collector.items()) report.word(item);
        }
    } catch (const LoadError& e) {
        report = ReportWriter();
        report.byte(static_cast<std::uint8_t>(ReportKind::load_failed));
        report.text(e.what());
    }
    return report;
}

[[noreturn]] void child_main(const SolveRequest& request, int report_fd, int out_fd,
                             int err_fd) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    ReportWriter report = run_in_child(request);
    write_all(report_fd, report.bytes());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    return Pipe{fds[0], fds[1]};
}

// Reads the three pipes until the child has closed all of them; the child's stderr is passed
// on to ours as it comes.
void drain(int report_fd, int out_fd, int err_fd, std::string& report, std::string& out,
           std::string& err) {
    pollfd fds[3] = {{report_fd, POLLIN, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[3] = {&report, &out, &err};
    int open_count = 3;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot wait for the solve");
        }
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
            if (i == 2) write_all(STDERR_FILENO, std::string_view(buffer, n));
        }
    }
}

// The last "\nRuntime signature: <decimal>\n" the plug-in printed.
std::optional<std::uint64_t> printed_signature(std::string_view out) {
    constexpr std::string_view marker = "\nRuntime signature: ";
    auto at = out.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = out.substr(at + marker.size());
    std::uint64_t signature = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signature);
    if (ec != std::errc() || end == digits.data() || end == digits.data() + digits.size() ||
        *end != '\n')
        return std::nullopt;
    return signature;
}

SolveOutcome read_report(std::string_view bytes) {
    SolveOutcome outcome;
    ReportReader reader(bytes);
    auto kind = static_cast<ReportKind>(reader.byte());
    if (reader.ok() && kind == ReportKind::load_failed) {
        std::string message = reader.text();
        if (reader.complete()) throw LoadError(message);
    } else if (reader.ok() && kind == ReportKind::ran) {
        MeterReading before = reader.reading();
        MeterReading after = reader.reading();
        std::optional<std::string> error;
        if (reader.byte() != 0) error = reader.text();
        std::optional<std::vector<std::uint64_t>> items;
        if (reader.byte() != 0) {
            items.emplace();
            std::uint64_t count = reader.word();
            for (std::uint64_t i = 0; i < count && reader.ok(); ++i)
                items->push_back(reader.word());
        }
        if (reader.complete()) {
            outcome.status = error ? SolveStatus::error
                             : items ? SolveStatus::solved
                                     : SolveStatus::no_solution;
            outcome.error = error.value_or("");
            outcome.items = std::move(items);
            outcome.before = before;
            outcome.after = after;
            outcome.runtime_signature = after.runtime_signature;
            return outcome;
        }
    }
    outcome.status = SolveStatus::crashed;
    outcome.error = "the solve process ended without reporting a result";
    return outcome;
}

SolveOutcome judge(int wait_status, const std::string& report, const std::string& out) {
    SolveOutcome outcome;
    if (WIFSIGNALED(wait_status)) {
        int signal = WTERMSIG(wait_status);
        outcome.error = "the solve process was killed by signal " + std::to_string(signal) + " (" +
                        strsignal(signal) + ")";
        return outcome;
    }
    int code = WEXITSTATUS(wait_status);
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE) {
        outcome.runtime_signature = printed_signature(out);
        if (outcome.runtime_signature) {
            outcome.status = SolveStatus::out_of_fuel;
            return outcome;
        }
        outcome.error = "the solve process exited with code 87 but printed no runtime signature";
        return outcome;
    }
    if (code != 0) {
        outcome.error = "the solve process exited with code " + std::to_string(code);
        return outcome;
    }
    return read_report(report);
}

}  // namespace

const char* status_name(SolveStatus status) {
    switch (status) {
        case SolveStatus::solved: return "solved";
        case SolveStatus::no_solution: return "no_solution";
        case SolveStatus::error: return "error";
        case SolveStatus::out_of_fuel: return "out_of_fuel";
        case SolveStatus::crashed: return "crashed";
    }
    return "crashed";
}

SolveOutcome run_solve(const SolveRequest& request) {
    Pipe report = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        int fork_errno = errno;
        for (int fd : {report.read, report.write, out.read, out.write, err.read, err.write})
            close(fd);
        throw std::system_error(fork_errno, std::generic_category(),
                                "cannot start the solve process");
    }
    if (child == 0) {
        close(report.read);
        close(out.read);
        close(err.read);
        child_main(request, report.write, out.write, err.write);
    }
    close(report.write);
    close(out.write);
    close(err.write);

    std::string report_bytes, out_text, err_text;
    drain(report.read, out.read, err.read, report_bytes, out_text, err_text);
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    SolveOutcome outcome = judge(wait_status, report_bytes, out_text);
    outcome.child_stderr = std::move(err_text);
    return outcome;
}

}  // namespace kaz_host
