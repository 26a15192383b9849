/*
 * Turns the way a plug-in process ended into either an exception or a SolveOutcome. The keeper
 * calls rethrow_setup_failure first, so that a process that never got as far as the plug-in throws
 * instead of counting as a solve; judge then classes the rest. It weighs the evidence in a fixed
 * order: a sandbox violation, an unreadable report, a finished call, a refused allocation, and
 * last the bare wait status, which ended interprets. Captured output is attached whichever branch
 * was taken.
 */
#include "judge.hpp"

#include <sys/wait.h>

#include <charconv>
#include <csignal>
#include <cstdio>

#include "kaz_host/utf8.hpp"

namespace kaz_host::detail {
namespace {

// Exit code 87 counts as fuel exhaustion only with the line the metering runtime prints
// last: "\nRuntime signature: <decimal>\n" at the very end of standard output.
std::optional<std::uint64_t> printed_signature(std::string_view out_tail) {
    // The last marker counts, so an earlier signature line in the plug-in's own output is passed
    // over.
    auto at = out_tail.rfind(signature_marker);
    if (at == std::string_view::npos || !out_tail.ends_with('\n')) return std::nullopt;
    std::string_view digits = out_tail.substr(at + signature_marker.size());
    digits.remove_suffix(1);
    std::uint64_t signature = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), signature);
    // The number must fill the rest of the line: "42" gives 42, while "42x" stops from_chars
    // early, and a value beyond 64 bits sets ec. Both yield nothing.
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

// How the process ended without reporting a call that returned.
void ended(const PluginEnd& end, const std::optional<double>& timeout_seconds,
           SolveOutcome& outcome) {
    const int status = end.wait_status;
    // Tested before the signal, because the kill at the deadline would otherwise read as the
    // plug-in dying of a signal.
    if (end.captures.killed_at_deadline && timeout_seconds) {
        outcome.status = SolveStatus::timeout;
        outcome.error = "the plug-in was still running when the timeout of " +
                        seconds_text(*timeout_seconds) + " seconds ran out, and was killed";
        return;
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        outcome.error = "the solve process was killed by " + signal_description(signal);
        return;
    }
    int code = WEXITSTATUS(status);
    // Without a valid signature line this falls through to the plain exit-code message, and the
    // status stays as judge set it up.
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE) {
        outcome.runtime_signature = printed_signature(end.captures.out.tail());
        if (outcome.runtime_signature) {
            outcome.status = SolveStatus::out_of_fuel;
            return;
        }
    }
    outcome.error = "the plug-in ended the process with exit code " + std::to_string(code);
    if (code == KAZ_OUT_OF_FUEL_EXIT_CODE)
        outcome.error += ", but its standard output does not end in the runtime signature line";
}

}  // namespace

// Covers two traces of the filter: a system call recorded in blocked, and a death by SIGSYS. The
// latter counts only when the process reported protections; an unconfined plug-in that dies of
// SIGSYS is left to ended.
std::optional<std::string> violation_message(const PluginEnd& end) {
    if (end.blocked) return "the sandbox blocked the plug-in's system call " + system_call_name(*end.blocked);
    // The filter kills a call of another ABI outright, which only a confined process has.
    if (WIFSIGNALED(end.wait_status) && WTERMSIG(end.wait_status) == SIGSYS &&
        end.report.protections && !end.report.protections->empty())
        return "the sandbox blocked a system call of another ABI (int 0x80 or x32): the process "
               "was killed by " + signal_description(SIGSYS);
    return std::nullopt;
}

// Returning without a throw leaves the case to judge, which gives an unreadable report an outcome
// of its own.
void rethrow_setup_failure(const PluginEnd& end) {
    const PluginReport& report = end.report;
    // Either is the process's last word, on which its keeper ended it.
    if (report.unreadable) return;
    if (report.sandbox_failed)
        throw SandboxError(*report.sandbox_failed + " (--no-sandbox runs the plug-in unconfined)");
    if (report.load_failed) throw LoadError(*report.load_failed);
}

// A finished call is judged by its report alone: the keeper kills a process once it has reported,
// so its wait status says nothing about the solve. A violation still outranks such a report.
SolveOutcome judge(const PluginEnd& end, const std::optional<double>& timeout_seconds) {
    const PluginReport& report = end.report;
    SolveOutcome outcome;
    if (std::optional<std::string> violation = violation_message(end)) {
        outcome.status = SolveStatus::sandbox_violation;
        outcome.error = *violation;
    } else if (report.unreadable) {
        // Nothing an unreadable report says can be trusted: the outcome says only that.
        outcome.error = unreadable_report_message;
    } else if (report.ran) {
        const RanReport& ran = *report.ran;
        // An error outranks items, so a report with both is an error, though its items are still
        // copied below.
        outcome.status = ran.error ? SolveStatus::error
                         : ran.items ? SolveStatus::solved
                                     : SolveStatus::no_solution;
        outcome.error = valid_utf8(ran.error.value_or(""));
        outcome.error_bytes = ran.error_bytes;
        outcome.items = ran.items;
        outcome.before = ran.before;
        outcome.after = ran.after;
        outcome.runtime_signature = ran.after.runtime_signature;
    } else if (report.out_of_memory) {
        // Its last word, on which the keeper ended it.
        outcome.status = SolveStatus::out_of_memory;
        outcome.error = out_of_memory_message(*report.out_of_memory);
    } else {
        ended(end, timeout_seconds, outcome);
    }
    // Only these two statuses get the suffix, and only when the process reported neither a load
    // nor a finished call; a timeout during loading keeps its message as it is.
    if (!report.loaded && !report.ran &&
        (outcome.status == SolveStatus::crashed || outcome.status == SolveStatus::sandbox_violation))
        outcome.error += " while the plug-in was being loaded";
    outcome.child_stdout = valid_utf8(end.captures.out.head());
    outcome.child_stdout_bytes = end.captures.out.bytes();
    outcome.child_stderr = valid_utf8(end.captures.err.head());
    outcome.child_stderr_bytes = end.captures.err.bytes();
    return outcome;
}

}  // namespace kaz_host::detail
