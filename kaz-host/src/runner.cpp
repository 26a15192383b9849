/*
 * Runs one solve in a child process and turns what comes back into a SolveOutcome. run_solve
 * checks the timeout, has run_child run solve_worker in the child, then files the frames of the
 * report into a WorkerReport and a JobReport. judge draws the outcome from the job, the wait
 * status and the captures; the value of the items is computed afterwards in the calling process.
 */
#include "kaz_host/runner.hpp"

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "child_process.hpp"
#include "child_report.hpp"
#include "plugin_child.hpp"
#include "solve_worker.hpp"

namespace kaz_host {
namespace {

using namespace detail;

// The one instance of a `kaz solve`: the caller's challenge, which the forked worker shares.
class GivenInstance : public InstanceSource {
public:
    // Keeps a reference, so the challenge must outlive this object; the index passed to instance()
    // is ignored.
    explicit GivenInstance(const kaz_challenges::knapsack::Challenge& challenge)
        : challenge_(challenge) {}
    const kaz_challenges::knapsack::Challenge& instance(std::uint64_t,
                                                        nlohmann::ordered_json&) override {
        return challenge_;
    }

private:
    const kaz_challenges::knapsack::Challenge& challenge_;
};

void check_timeout(const std::optional<double>& seconds) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too; 0 is refused, max_timeout_seconds itself accepted.
    if (seconds && !(*seconds > 0 && *seconds <= max_timeout_seconds)) {
        char text[96];
        std::snprintf(text, sizeof text, "the timeout must be above 0 and at most %g seconds, not %g",
                      max_timeout_seconds, *seconds);
        throw std::invalid_argument(text);
    }
}

}  // namespace

// Signal 11 gives "signal 11 (SIGSEGV: Segmentation fault)"; a number without an abbreviation,
// such as a real-time signal, leaves out the SIG part.
std::string signal_description(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    std::string text = "signal " + std::to_string(signal) + " (";
    if (abbreviation != nullptr) text += std::string("SIG") + abbreviation + ": ";
    return text + strsignal(signal) + ")";
}

const char* status_name(SolveStatus status) {
    switch (status) {
        case SolveStatus::solved: return "solved";
        case SolveStatus::no_solution: return "no_solution";
        case SolveStatus::error: return "error";
        case SolveStatus::out_of_fuel: return "out_of_fuel";
        case SolveStatus::timeout: return "timeout";
        case SolveStatus::out_of_memory: return "out_of_memory";
        case SolveStatus::crashed: return "crashed";
        case SolveStatus::sandbox_violation: return "sandbox_violation";
    }
    return "crashed";
}

SolveOutcome run_solve(const SolveRequest& request) {
    check_timeout(request.timeout_seconds);
    std::optional<Deadline> deadline;
    if (request.timeout_seconds) deadline = deadline_after(*request.timeout_seconds);
    // The one instance, and the end of the commands once our end is closed.
    const std::uint64_t index = 0;
    EndedChild ended = run_child(
        "the solve process", std::string_view(reinterpret_cast<const char*>(&index), sizeof index),
        deadline, request.sandbox.enabled, Captures(), max_report_bytes, [&] {
            GivenInstance source(request.challenge);
            solve_worker(request, source, WorkerOptions{});
        });

    FrameReader frames;
    frames.append(ended.report_bytes);
    WorkerReport worker;
    JobReport job;
    job.unreadable = ended.report_cut;
    while (std::optional<FrameReader::Frame> frame = frames.next())
        if (!file_frame(*frame, worker, job)) {
            // One frame that cannot be filed makes the whole report unreadable and ends the
            // filing; judge still gets what was filed before it.
            job.unreadable = true;
            break;
        }
    job.unreadable = job.unreadable || frames.broken();
    // A load failure is rethrown to the caller only when the child exited with 0 and its whole
    // report could be read; otherwise judge decides.
    if (WIFEXITED(ended.wait_status) && WEXITSTATUS(ended.wait_status) == 0 && !job.unreadable)
        rethrow_load_failure(worker);
    SolveOutcome outcome = judge(job, ended.wait_status, ended.captures, request.timeout_seconds,
                                 request.sandbox);
    // Evaluated here, where the plug-in cannot reach: the worker was told not to.
    if (outcome.items)
        outcome.evaluation = request.challenge.evaluate_total_value(
            kaz_challenges::knapsack::Solution{*outcome.items});
    outcome.plugin_sha256 = worker.plugin_sha256;
    outcome.protections = worker.protections;
    // A missing plug-in hash is taken as the sign that loading had not finished.
    if (!worker.plugin_sha256 && (outcome.status == SolveStatus::crashed ||
                                  outcome.status == SolveStatus::sandbox_violation))
        outcome.error += " while the plug-in was being loaded";
    return outcome;
}

}  // namespace kaz_host
