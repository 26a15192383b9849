#pragma once
// What a solve came to, from how its plug-in process ended as its keeper saw it.
#include <optional>
#include <string>

#include "kaz_host/runner.hpp"
#include "plugin_process.hpp"

namespace kaz_host::detail {

// Throws what the process said it could not do before the plug-in ran: SandboxError,
// LoadError. Nothing when it got past that or ended otherwise.
void rethrow_setup_failure(const PluginEnd& end);

// How the filter stopped the process, if it did: "the sandbox blocked ...".
std::optional<std::string> violation_message(const PluginEnd& end);

// The outcome of a solve: its status and error, the plug-in's figures and output. The
// evaluation, the digest and the protections are the keeper's to fill in.
SolveOutcome judge(const PluginEnd& end, const std::optional<double>& timeout_seconds);

}  // namespace kaz_host::detail
