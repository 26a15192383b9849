/*
 * Turns a plug-in path into an image that can be loaded without going back to that path. open
 * checks the opened file, then reads it in one pass that feeds both the digest and an anonymous
 * memory file, and seals that memory file last. inherited ties the same path and digest to another
 * descriptor, with no second read or hash. System calls that fail in open surface as a LoadError
 * naming the path.
 */
#include "plugin_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kaz_host/plugin.hpp"
#include "kaz_host/sha256.hpp"

namespace kaz_host::detail {
namespace {

[[noreturn]] void unreadable(const std::filesystem::path& path, int error) {
    throw LoadError("cannot read plug-in " + path.string() + ": " + std::strerror(error));
}


}  // namespace

PluginImage PluginImage::open(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0 && errno == ENOENT)
        throw LoadError("plug-in not found: " + path.string() + " (no such file)");
    if (file.get() < 0) unreadable(path, errno);
    // The descriptor is examined, not the path, so the file checked here is the one read below
    // even if the path is replaced in between.
    struct stat st {};
    if (fstat(file.get(), &st) != 0) unreadable(path, errno);
    if (!S_ISREG(st.st_mode))
        throw LoadError("plug-in " + path.string() + " is " + file_kind(st.st_mode) +
                        ", not a shared library file");

    PluginImage image;
    std::error_code ec;
    image.path_ = std::filesystem::absolute(path, ec);
    if (ec) image.path_ = path;
    image.image_.reset(memfd_create("kaz-plugin", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (image.image_.get() < 0) unreadable(path, errno);
    Sha256 digest;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unreadable(path, errno);
        if (n == 0) break;
        digest.add(buffer, static_cast<std::size_t>(n));
        if (int error = write_all(image.image_.get(),
                                  std::string_view(buffer, static_cast<std::size_t>(n))))
            unreadable(path, error);
    }
    image.sha256_ = digest.hex();
    // Sealing has to follow the copy, because writes to the memory file fail from here on.
    // F_SEAL_SEAL fixes the set of seals itself.
    if (fcntl(image.image_.get(), F_ADD_SEALS,
              F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        unreadable(path, errno);
    return image;
}

PluginImage PluginImage::inherited(int fd) const {
    PluginImage image;
    image.path_ = path_;
    image.sha256_ = sha256_;
    image.image_.reset(fd);
    return image;
}

}  // namespace kaz_host::detail
