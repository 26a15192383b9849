/*
 * Starts a solve from a request and puts signals and statuses into words. run_solve checks the
 * timeout before it touches the plug-in file, then makes the image and the confinement that
 * keep_solve needs, and returns that outcome unchanged. Failures on the way there leave as
 * exceptions, not as a SolveStatus.
 */
#include "kaz_host/runner.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "keeper/keeper.hpp"
#include "keeper/plugin_image.hpp"
#include "process/confinement.hpp"

namespace kaz_host {
namespace {

using namespace detail;

void check_timeout(const std::optional<double>& seconds) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    // Exactly max_timeout_seconds passes, 0 does not, and no value means no timeout.
    if (seconds && !(*seconds > 0 && *seconds <= max_timeout_seconds)) {
        char text[96];
        std::snprintf(text, sizeof text, "the timeout must be above 0 and at most %g seconds, not %g",
                      max_timeout_seconds, *seconds);
        throw std::invalid_argument(text);
    }
}

}  // namespace

std::string signal_description(int signal) {
    // Null for a number without a name; the prefix is then left out. On Linux, 11 gives "signal 11
    // (SIGSEGV: Segmentation fault)".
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
    PluginImage image = PluginImage::open(request.plugin);
    Confinement confinement = Confinement::prepare(request.sandbox, false);
    return keep_solve(request, image, confinement, request.challenge);
}

}  // namespace kaz_host
