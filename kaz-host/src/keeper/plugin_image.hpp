#pragma once
// The plug-in as its keeper holds it: the file's bytes copied once into a sealed memory file,
// which every plug-in process loads and nobody can change, and their SHA-256. So the digest
// a result carries is of exactly the bytes that ran, whatever happens to the file meanwhile.
#include <filesystem>
#include <string>

#include "kaz_host/fd.hpp"

namespace kaz_host::detail {

class PluginImage {
public:
    // Reads the file once. Throws LoadError when it cannot be read or is not a regular file
    // (a folder, a FIFO or a device is refused before anything is read from it).
    static PluginImage open(const std::filesystem::path& path);

    // The same image where a process started from this one has it, at `fd`.
    PluginImage inherited(int fd) const;

    const std::filesystem::path& path() const { return path_; }
    const std::string& sha256() const { return sha256_; }
    // The sealed memory file, close-on-exec.
    int fd() const { return image_.get(); }

private:
    std::filesystem::path path_;
    std::string sha256_;
    Fd image_;
};

}  // namespace kaz_host::detail
