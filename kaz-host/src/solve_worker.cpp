#include "solve_worker.hpp"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

#include "kaz_host/boundary.hpp"
#include "kaz_host/host_allocator.hpp"
#include "kaz_host/utf8.hpp"
#include "plugin_child.hpp"

namespace kaz_host::detail {
namespace {

namespace knapsack = kaz_challenges::knapsack;

void send(FrameKind kind, const ReportWriter& payload) {
    send_to_parent(child_report_fd, payload.frame(kind));
}

void send_text(FrameKind kind, std::string_view text) {
    ReportWriter payload;
    payload.text(text);
    send(kind, payload);
}

// The allocation-failure function in the worker: the request and the allocator's count go
// on the report pipe, then the worker ends with its own exit code. No heap: the heap may be
// what failed.
[[noreturn]] void report_out_of_memory(void*, std::uint64_t size, std::uint64_t align) {
    PluginMemory memory = plugin_memory();
    char frame[out_of_memory_frame_bytes];
    out_of_memory_frame({size, align, memory.held, memory.limit, memory.refused_by_limit}, frame);
    send_to_parent(child_report_fd, std::string_view(frame, sizeof frame));
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(out_of_memory_exit_code);
}

}  // namespace

std::optional<std::uint64_t> next_command() {
    std::uint64_t index = 0;
    auto* bytes = reinterpret_cast<char*>(&index);
    std::size_t got = 0;
    while (got < sizeof index) {
        ssize_t n = read(worker_command_fd, bytes + got, sizeof index - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return index;
}

namespace {

// One call of entry_point on `challenge`, from the globals as loaded. Sets `clean` when the
// plug-in gave back every byte it took, by its own count and by the host allocator's.
ReportWriter solve_once(const Plugin& plugin, const MeterReading& as_loaded,
                        const SolveSettings& settings, const knapsack::Challenge& challenge,
                        const WorkerOptions& options, bool& clean) {
    ChallengeView view(challenge);
    SolutionCollector collector;
    KazSaveSolution callback = collector.callback();

    count_plugin_memory(settings.memory_limit_bytes);
    // The text's storage becomes the plug-in's, so it counts against the limit too; and the
    // plug-in's count drops by its size when it releases it.
    std::optional<OwnedText> text;
    std::int64_t handed_over = 0;
    if (settings.hyperparameters) {
        try {
            text.emplace(*settings.hyperparameters);
        } catch (const std::bad_alloc&) {
            kaz_host_alloc_error(settings.hyperparameters->size(), 1);
        }
        handed_over = static_cast<std::int64_t>(settings.hyperparameters->size());
    }

    plugin.write_meters(as_loaded);
    plugin.set_fuel(settings.fuel);
    MeterReading before = plugin.read_meters();
    OwnedError error = plugin.solve(view.get(), callback, text ? text->hand_over() : nullptr);
    MeterReading after = plugin.read_meters();
    // Only the start of a message of any length is kept.
    std::optional<std::string> message;
    std::uint64_t message_bytes = 0;
    if (error) {
        message = std::string(error_message(*error).substr(0, kept_error_bytes));
        message_bytes = error->len;
    }
    error.reset();
    clean = after.curr_memory_usage == as_loaded.curr_memory_usage - handed_over &&
            plugin_memory().held == 0;

    ReportWriter report;
    report.reading(before);
    report.reading(after);
    report.byte(message.has_value());
    if (message) {
        report.text(*message);
        report.word(message_bytes);
    }
    report.byte(collector.items().has_value());
    if (collector.items()) {
        report.word(collector.items()->size());
        for (std::uint64_t item : *collector.items()) report.word(item);
        knapsack::Solution solution{*collector.items()};
        report.byte(options.evaluation);
        if (options.evaluation) {
            knapsack::Evaluation evaluation = challenge.evaluate_total_value(solution);
            report.byte(evaluation.value.has_value());
            if (evaluation.value)
                report.word(*evaluation.value);
            else
                report.text(evaluation.error);
        }
        report.byte(options.solution_text);
        if (options.solution_text) report.text(knapsack::solution_to_text(solution));
    }
    report.byte(!clean);
    return report;
}

// Blocks up to kept_block_bytes (glibc's largest threshold for serving a block from a mapping
// of its own) come from the heap, and its top is not trimmed below kept_heap_bytes.
constexpr int kept_block_bytes = 32 << 20;
constexpr int kept_heap_bytes = 1 << 30;

constexpr const char* too_large_message =
    "there is not enough memory for this instance (one of n items takes about 4*n*n bytes)";

// The end of a job's output: what the plug-in wrote during it is in the pipes, followed by
// the marker (if any) on both, before the job's last frame.
void end_output(std::string_view marker) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (marker.empty()) return;
    send_to_parent(STDOUT_FILENO, marker);
    send_to_parent(STDERR_FILENO, marker);
}

// Prepares and solves instance `index`. Returns whether the worker can take another.
bool solve_instance(const Plugin& plugin, const MeterReading& as_loaded,
                    const SolveSettings& settings, InstanceSource& source, std::uint64_t index,
                    const WorkerOptions& options) {
    nlohmann::ordered_json identity;
    const knapsack::Challenge* challenge = nullptr;
    std::optional<Unprepared> unprepared;
    try {
        challenge = &source.instance(index, identity);
    } catch (const InstanceError& e) {
        unprepared = Unprepared{e.status, e.what()};
    } catch (const std::bad_alloc&) {
        unprepared = Unprepared{"too_large", too_large_message};
    } catch (const std::length_error&) {
        unprepared = Unprepared{"too_large", too_large_message};
    } catch (const std::exception& e) {
        unprepared = Unprepared{"crashed", std::string("the instance could not be prepared: ") +
                                               e.what()};
    } catch (...) {
        unprepared = Unprepared{"crashed", "the instance could not be prepared"};
    }
    send_text(FrameKind::prepared,
              identity.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (unprepared) {
        ReportWriter payload;
        payload.text(unprepared->status);
        payload.text(unprepared->error);
        end_output(options.job_marker);
        send(FrameKind::unprepared, payload);
        return true;
    }
    bool clean = false;
    ReportWriter ran = solve_once(plugin, as_loaded, settings, *challenge, options, clean);
    end_output(options.job_marker);
    send(FrameKind::ran, ran);
    return clean;
}

// Exit code 87 counts as fuel exhaustion only with the line the metering runtime prints
// last: "\nRuntime signature: <decimal>\n" at the very end of standard output.
std::optional<std::uint64_t> printed_signature(std::string_view out_tail) {
    auto at = out_tail.rfind(signature_marker);
    if (at == std::string_view::npos || !out_tail.ends_with('\n')) return std::nullopt;
    std::string_view digits = out_tail.substr(at + signature_marker.size());
    digits.remove_suffix(1);
    std::uint64_t signature = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signature);
    if (ec != std::errc() || digits.empty() || end != digits.data() + digits.size())
        return std::nullopt;
    return signature;
}

std::string out_of_memory_message(const OutOfMemoryReport& oom) {
    std::string request = "the plug-in's request for " + std::to_string(oom.size) +
                          " bytes (alignment " + std::to_string(oom.align) + ")";
    std::string holding = " while holding " + std::to_string(oom.held) + " bytes";
    if (oom.refused_by_limit && oom.limit)
        return request + holding + " was refused: the memory limit is " +
               std::to_string(*oom.limit) + " bytes";
    return request + holding + " failed: the host allocator could not provide it";
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// How the worker ended during a solve, without a result of it.
SolveOutcome died(const JobReport& job, int wait_status, const Captures& captures,
                  const std::optional<double>& timeout_seconds, const SandboxSettings& sandbox) {
    SolveOutcome outcome;
    if (std::optional<std::string> violation = violation_message(wait_status, job, sandbox)) {
        outcome.status = SolveStatus::sandbox_violation;
        outcome.error = *violation;
        return outcome;
    }
    if (WIFSIGNALED(wait_status)) {
        int signal = WTERMSIG(wait_status);
        if (signal == SIGKILL && captures.killed_at_deadline && timeout_seconds) {
            outcome.status = SolveStatus::timeout;
            outcome.error = "the plug-in was still running when the timeout of " +
                            seconds_text(*timeout_seconds) + " seconds ran out, and was killed";
            return outcome;
        }
        outcome.error = "the solve process was killed by " + signal_description(signal);
        return outcome;
    }
    int code = WEXITSTATUS(wait_status);
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE) {
        outcome.runtime_signature = printed_signature(captures.out.tail());
        if (outcome.runtime_signature) {
            outcome.status = SolveStatus::out_of_fuel;
            return outcome;
        }
    }
    if (code == out_of_memory_exit_code && job.out_of_memory) {
        outcome.status = SolveStatus::out_of_memory;
        outcome.error = out_of_memory_message(*job.out_of_memory);
        return outcome;
    }
    outcome.error = "the plug-in ended the process with exit code " + std::to_string(code);
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE)
        outcome.error += ", but its standard output does not end in the runtime signature line";
    return outcome;
}

}  // namespace

void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, kept_block_bytes);
    mallopt(M_TRIM_THRESHOLD, kept_heap_bytes);
}

void solve_worker(const SolveSettings& settings, InstanceSource& source,
                  const WorkerOptions& options) {
    keep_freed_memory();
    on_allocation_failure(report_out_of_memory, nullptr);
    std::optional<Plugin> plugin;
    try {
        std::vector<std::filesystem::path> host_reads = source.files();
        plugin.emplace(load_confined(settings.plugin, settings.sandbox, host_reads));
    } catch (const LoadError& e) {
        send_text(FrameKind::load_failed, e.what());
        _exit(0);
    } catch (const SandboxError& e) {
        send_text(FrameKind::sandbox_failed, e.what());
        _exit(0);
    }
    // Before any call: every solve starts from these, the signature's built-in seed among them.
    const MeterReading as_loaded = plugin->read_meters();
    while (std::optional<std::uint64_t> index = next_command())
        if (!solve_instance(*plugin, as_loaded, settings, source, *index, options)) break;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

SolveOutcome judge(const JobReport& job, std::optional<int> wait_status, const Captures& captures,
                   const std::optional<double>& timeout_seconds, const SandboxSettings& sandbox) {
    // Nothing an unreadable report says can be trusted: the outcome says only that.
    if (job.unreadable) {
        SolveOutcome outcome;
        outcome.error = unreadable_report_message;
        return outcome;
    }
    bool returned = job.ran && (!wait_status || (WIFEXITED(*wait_status) &&
                                                 WEXITSTATUS(*wait_status) == 0));
    SolveOutcome outcome;
    if (returned) {
        const RanReport& ran = *job.ran;
        outcome.status = ran.error ? SolveStatus::error
                         : ran.items ? SolveStatus::solved
                                     : SolveStatus::no_solution;
        outcome.error = valid_utf8(ran.error.value_or(""));
        outcome.error_bytes = ran.error_bytes;
        outcome.items = ran.items;
        outcome.evaluation = ran.evaluation;
        outcome.solution_text = ran.solution_text;
        outcome.before = ran.before;
        outcome.after = ran.after;
        outcome.runtime_signature = ran.after.runtime_signature;
    } else {
        // A worker that lives on has its result; one without it has ended.
        outcome = died(job, wait_status.value_or(0), captures, timeout_seconds, sandbox);
    }
    outcome.child_stdout = valid_utf8(captures.out.head());
    outcome.child_stdout_bytes = captures.out.bytes();
    outcome.child_stderr = valid_utf8(captures.err.head());
    outcome.child_stderr_bytes = captures.err.bytes();
    return outcome;
}

}  // namespace kaz_host::detail
