#pragma once
// A loaded solver plug-in: its two functions and its five metering globals.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kaz_host/boundary.hpp"
#include "kaz_plugin.h"

namespace kaz_host {

// A plug-in that cannot be used; the message is one line naming what is missing.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The five metering globals at one moment.
struct MeterReading {
    std::int64_t fuel_remaining = 0;
    std::uint64_t runtime_signature = 0;
    std::int64_t curr_memory_usage = 0;
    std::int64_t max_memory_usage = 0;
    std::uint64_t total_memory_usage = 0;
    bool operator==(const MeterReading&) const = default;
};

class Plugin {
public:
    // Digest the file, dlopen it (RTLD_NOW | RTLD_LOCAL) and resolve every export. The process
    // must export the host allocator (see kaz_host_exports in CMake). Throws LoadError, also
    // when the file changed between the digest and the load.
    static Plugin load(const std::filesystem::path& path);
    // dlopen the sealed memory file `fd` holding the bytes of `path`, whose digest is
    // `sha256`, and resolve every export. Throws LoadError.
    static Plugin load_image(int fd, const std::filesystem::path& path, std::string sha256);

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&&) = delete;
    Plugin(const Plugin&) = delete;
    ~Plugin();

    const std::filesystem::path& path() const { return path_; }
    // Of the file as loaded: 64 lower-case hex digits.
    const std::string& sha256() const { return sha256_; }

    // Calls entry_point. `hyperparameters` null means no text; a given text's storage passes
    // to the plug-in. Fuel exhaustion ends this process with exit code 87.
    OwnedError solve(const KazChallenge& challenge, const KazSaveSolution& save_solution,
                     KazOwnedText* hyperparameters) const;
    void help() const;

    MeterReading read_meters() const;
    // Writes all five globals.
    void write_meters(const MeterReading& reading) const;
    void set_fuel(std::int64_t fuel) const;

private:
    Plugin() = default;
    // Takes `handle` over; throws LoadError (having closed it) for a missing export.
    static Plugin resolve(void* handle, const std::filesystem::path& path, std::string sha256);

    std::filesystem::path path_;
    std::string sha256_;
    void* handle_ = nullptr;
    KazEntryPointFn entry_point_ = nullptr;
    KazHelpFn help_ = nullptr;
    std::int64_t* fuel_remaining_ = nullptr;
    std::uint64_t* runtime_signature_ = nullptr;
    std::int64_t* curr_memory_usage_ = nullptr;
    std::int64_t* max_memory_usage_ = nullptr;
    std::uint64_t* total_memory_usage_ = nullptr;
};

// Where the build puts the plug-in, relative to this executable:
// <exe dir>/../lib/libkaz_native_knapsack.so. Throws LoadError if the executable is unknown.
std::filesystem::path default_plugin_path();

}  // namespace kaz_host
