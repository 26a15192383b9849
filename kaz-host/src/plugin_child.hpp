#pragma once
// What every child that loads a plug-in does first, and how the parent reads the outcome of
// that part: confine itself, load the plug-in, and report both.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "child_report.hpp"
#include "kaz_host/plugin.hpp"
#include "kaz_host/sandbox.hpp"

namespace kaz_host::detail {

// In the child, once its descriptors are arranged (arrange_child_descriptors): confines it
// (confine_before_load, `host_reads` passed on), sends the `confined` frame, loads the
// plug-in, sends the `loaded` frame and narrows the confinement to what a solve needs
// (confine_after_load). Throws LoadError and SandboxError.
Plugin load_confined(const std::filesystem::path& plugin, const SandboxSettings& sandbox,
                     std::span<const std::filesystem::path> host_reads = {});

// In the parent: the text of a sandbox violation, or of the death of a confined child by
// SIGSYS, which means the plug-in kept the handler from naming the call. Nothing when the
// child ended otherwise.
std::optional<std::string> violation_message(int wait_status, const JobReport& job,
                                             const SandboxSettings& sandbox);

// Throws what a child reported it could not do: LoadError, SandboxError.
void rethrow_load_failure(const WorkerReport& worker);

}  // namespace kaz_host::detail
