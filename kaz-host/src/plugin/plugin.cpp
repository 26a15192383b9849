/*
 * Loads a solver plug-in as a shared library and offers its exported functions and variables as
 * typed calls. Both ways of loading end in resolve, which looks up the required symbols and
 * refuses the library if one is absent. Loading by path also hashes the file and checks that it
 * stayed the same around the dlopen. The meters are variables inside the plug-in, reached through
 * pointers that hold only while the library is open. One Plugin owns the dlopen handle at a time,
 * and the last owner closes it.
 */
#include "kaz_host/plugin.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kaz_host/fd.hpp"
#include "kaz_host/sha256.hpp"

namespace kaz_host {
namespace {

constexpr std::string_view undefined_marker = "undefined symbol: ";

// dlerror says "<file>: undefined symbol: <name>" when the plug-in imports something no
// loaded object defines; the host allocator is the usual culprit.
std::string explain_dlopen_failure(const std::filesystem::path& path, std::string_view what) {
    auto at = what.find(undefined_marker);
    if (at != std::string_view::npos) {
        std::string_view name = what.substr(at + undefined_marker.size());
        // The name ends at whitespace or a comma, as the loader may add more after it:
        // "kaz_host_alloc, version X" gives "kaz_host_alloc". With neither present, find_first_of
        // returns npos and the whole rest is kept.
        name = name.substr(0, name.find_first_of(" \t\n,"));
        if (name.starts_with("kaz_host_"))
            return "plug-in " + path.string() + " needs " + std::string(name) +
                   " from the host, but this program does not export it (link it with "
                   "kaz_host_exports)";
        return "plug-in " + path.string() + " needs symbol " + std::string(name) +
               ", which no loaded library defines";
    }
    return "cannot load plug-in " + path.string() + ": " + std::string(what);
}

// Adds the name to `missing` when the plug-in does not export it.
void* find_symbol(void* handle, const char* name, std::string& missing) {
    void* address = dlsym(handle, name);
    // Absent names are gathered instead of thrown one by one, so a single error can list them all,
    // as in "a, b".
    if (address == nullptr) {
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    return address;
}

// What tells one file's contents from another's without reading them again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Device and inode reveal a file replaced under the same path; size and modification time,
    // down to the nanosecond, reveal one rewritten in place.
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

FileIdentity identity_of(const std::filesystem::path& path) {
    struct stat st {};
    // A failed stat gives the all-zero identity instead of an error, so in load a file that has
    // vanished counts as changed.
    if (stat(path.c_str(), &st) != 0) return {};
    return identity_of(st);
}

FileIdentity digest_file(const std::filesystem::path& path, std::string& sha256) {
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        throw LoadError("cannot read plug-in " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    // Asked of the open descriptor, so the identity belongs to the file being hashed even if the
    // path is pointed elsewhere meanwhile. It is taken before the hashing, so a write during the
    // read shows up as a difference in load's later check.
    if (fstat(file.get(), &st) != 0)
        throw LoadError("cannot read plug-in " + path.string() + ": " + std::strerror(errno));
    try {
        sha256 = fd_sha256(file.get(), path);
    } catch (const DigestError& e) {
        throw LoadError(std::string(e.what()));
    }
    return identity_of(st);
}

}  // namespace

Plugin Plugin::load(const std::filesystem::path& path) {
    // An absolute path keeps dlopen from searching the library path for a bare file name.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // The overloads taking ec report failure without throwing, so a bad path ends in LoadError and
    // not in a filesystem_error. A directory is turned away here as well.
    if (ec || !std::filesystem::is_regular_file(absolute, ec))
        throw LoadError("plug-in not found: " + path.string() + " (no such file)");

    std::string sha256;
    FileIdentity digested = digest_file(absolute, sha256);
    // RTLD_NOW binds every function up front, so a missing import fails here and not in the middle
    // of a solve. RTLD_LOCAL keeps the plug-in's symbols from resolving references in libraries
    // loaded later.
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw LoadError(explain_dlopen_failure(path, dlerror()));
    Plugin plugin = resolve(handle, absolute, std::move(sha256));
    // Compared only after dlopen, so that the span from hashing to mapping is covered. On a throw,
    // plugin's destructor closes the library.
    if (identity_of(absolute) != digested)
        throw LoadError("plug-in " + path.string() + " changed while it was being loaded");
    return plugin;
}

// Opens the library through the descriptor's /proc entry, so what gets loaded is the file behind
// fd, whatever path now names. The path serves for messages and path_, and the digest is stored as
// the caller gives it. The descriptor is not closed here.
Plugin Plugin::load_image(int fd, const std::filesystem::path& path, std::string sha256) {
    const std::string image = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(image.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw LoadError(explain_dlopen_failure(path, dlerror()));
    return resolve(handle, path, std::move(sha256));
}

Plugin Plugin::resolve(void* handle, const std::filesystem::path& path, std::string sha256) {
    Plugin plugin;
    plugin.path_ = path;
    plugin.sha256_ = std::move(sha256);
    // The handle is stored before the lookups, so the throw below closes the library through the
    // destructor.
    plugin.handle_ = handle;
    std::string missing;
    plugin.entry_point_ =
        reinterpret_cast<KazEntryPointFn>(find_symbol(handle, KAZ_ENTRY_POINT_SYMBOL, missing));
    plugin.help_ = reinterpret_cast<KazHelpFn>(find_symbol(handle, KAZ_HELP_SYMBOL, missing));
    plugin.fuel_remaining_ =
        static_cast<std::int64_t*>(find_symbol(handle, KAZ_FUEL_REMAINING_SYMBOL, missing));
    plugin.runtime_signature_ =
        static_cast<std::uint64_t*>(find_symbol(handle, KAZ_RUNTIME_SIGNATURE_SYMBOL, missing));
    plugin.curr_memory_usage_ =
        static_cast<std::int64_t*>(find_symbol(handle, KAZ_CURR_MEMORY_SYMBOL, missing));
    plugin.max_memory_usage_ =
        static_cast<std::int64_t*>(find_symbol(handle, KAZ_MAX_MEMORY_SYMBOL, missing));
    plugin.total_memory_usage_ =
        static_cast<std::uint64_t*>(find_symbol(handle, KAZ_TOTAL_MEMORY_SYMBOL, missing));
    if (!missing.empty())
        throw LoadError("plug-in " + path.string() + " does not export " + missing +
                        " (is it a kaz solver plug-in?)");
    return plugin;
}

// Taking the handle and leaving null behind keeps the moved-from object's destructor from closing
// the library under the new owner. The symbol pointers are plain copies.
Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      sha256_(std::move(other.sha256_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_point_(other.entry_point_),
      help_(other.help_),
      fuel_remaining_(other.fuel_remaining_),
      runtime_signature_(other.runtime_signature_),
      curr_memory_usage_(other.curr_memory_usage_),
      max_memory_usage_(other.max_memory_usage_),
      total_memory_usage_(other.total_memory_usage_) {}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

OwnedError Plugin::solve(const KazChallenge& challenge, const KazSaveSolution& save_solution,
                         KazOwnedText* hyperparameters) const {
    // The plug-in gets the addresses of the caller's structures, and the error pointer it returns
    // is wrapped in OwnedError at once.
    return OwnedError(entry_point_(&challenge, &save_solution, hyperparameters));
}

void Plugin::help() const { help_(); }

MeterReading Plugin::read_meters() const {
    return MeterReading{*fuel_remaining_, *runtime_signature_, *curr_memory_usage_,
                        *max_memory_usage_, *total_memory_usage_};
}

// Const covers the Plugin object, not the plug-in's variables it points to, so this changes state
// that the next solve sees.
void Plugin::write_meters(const MeterReading& reading) const {
    *fuel_remaining_ = reading.fuel_remaining;
    *runtime_signature_ = reading.runtime_signature;
    *curr_memory_usage_ = reading.curr_memory_usage;
    *max_memory_usage_ = reading.max_memory_usage;
    *total_memory_usage_ = reading.total_memory_usage;
}

// Leaves the other four meters as they are, unlike write_meters.
void Plugin::set_fuel(std::int64_t fuel) const { *fuel_remaining_ = fuel; }

std::filesystem::path default_plugin_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw LoadError("cannot locate the running program to find the plug-in beside it: " +
                        ec.message());
    // Two steps up from the executable, then into lib: /opt/kaz/bin/host gives
    // /opt/kaz/lib/libkaz_native_knapsack.so.
    return exe.parent_path().parent_path() / "lib" / "libkaz_native_knapsack.so";
}

}  // namespace kaz_host
