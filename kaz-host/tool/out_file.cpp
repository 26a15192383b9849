/*
 * Opens the file a batch streams its lines to, and refuses the paths that would cost somebody
 * their data. The constructor takes one stat of the path and lets it steer what follows: the
 * refusals, the open flags, and whether locking and emptying apply. The order is check, open,
 * lock, then empty; a file whose lock another run holds is left with its lines. The lock belongs
 * to the open descriptor, so it ends when that is closed.
 */
#include "out_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "inputs.hpp"
#include "output.hpp"

namespace kaz_tool {
namespace {

// Follows symbolic links. Any failure gives nullopt, not only a missing file.
std::optional<struct stat> status_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Device and inode together identify a file, so another spelling of the path, a hard link or a
// symbolic link still matches.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder that holds `path`, once it exists.
std::string folder_of(const std::string& path) {
    // Made absolute first, because a bare name such as "out.jsonl" has an empty parent; this way
    // it gives the working folder.
    std::filesystem::path parent = std::filesystem::absolute(path).parent_path();
    return parent.empty() ? "/" : parent.string();
}

void refuse_inputs(const std::string& path, const std::optional<struct stat>& out,
                   const std::vector<std::string>& inputs,
                   const std::vector<std::string>& input_folders) {
    // A file that does not exist yet cannot be one of the inputs.
    if (out) {
        for (const std::string& input : inputs) {
            std::optional<struct stat> in = status_of(input);
            if (in && same_file(*in, *out))
                throw UsageError("--out " + path + " is an input of this run" +
                                 (input == path ? "" : " (" + input + ")") +
                                 ": write the lines to another file");
        }
    }
    // Checked even when the file is still to be created, since a new file would join the instances
    // there. Only the direct parent is compared, so a subfolder of an input folder passes.
    std::optional<struct stat> folder = status_of(folder_of(path));
    for (const std::string& input_folder : input_folders) {
        std::optional<struct stat> in = status_of(input_folder);
        if (folder && in && same_file(*in, *folder))
            throw UsageError("--out " + path + " is in --instances " + input_folder +
                             ", whose every file is an instance; write the lines elsewhere");
    }
}

}  // namespace

OutFile::OutFile(const std::string& path, OutMode mode, const std::vector<std::string>& inputs,
                 const std::vector<std::string>& input_folders)
    : path_(path) {
    std::optional<struct stat> existing = status_of(path);
    if (existing && S_ISDIR(existing->st_mode))
        throw UsageError("--out " + path + " is a folder; give a file");
    refuse_inputs(path, existing, inputs, input_folders);
    // A missing path counts as regular, because the open below will create a regular file.
    const bool regular = !existing || S_ISREG(existing->st_mode);
    if (existing && regular && mode == OutMode::create)
        throw UsageError("--out " + path + " exists; give --overwrite to replace it, --resume "
                         "to finish the run that wrote it, or another file");
    if (!regular && mode == OutMode::resume)
        throw UsageError("--out " + path + " is not a regular file, which --resume cannot "
                         "read back; give a file");
    // Created only if it is still missing, so a file that appeared since is not taken over.
    int flags = (mode == OutMode::resume ? O_RDWR : O_WRONLY) | O_CLOEXEC |
                (existing ? 0 : O_CREAT | O_EXCL);
    // O_TRUNC is left out on purpose: it would empty the file before the lock shows whether
    // another run is writing it.
    fd_.reset(open(path.c_str(), flags, 0644));
    if (fd_.get() < 0 && errno == EEXIST)
        throw UsageError("--out " + path + " was just made by something else; give "
                         "--overwrite to replace it, or another file");
    if (fd_.get() < 0)
        throw UsageError("cannot write --out " + path + ": " + std::strerror(errno));
    if (!regular) return;
    if (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since building the message may change errno.
        int lock_errno = errno;
        if (lock_errno == EWOULDBLOCK)
            throw UsageError("--out " + path + " is being written by another run, which holds "
                             "its lock; wait for that run or give another file");
        throw UsageError("cannot lock --out " + path + ": " + std::strerror(lock_errno));
    }
    if (mode == OutMode::overwrite && ftruncate(fd_.get(), 0) != 0)
        throw UsageError("cannot empty --out " + path + ": " + std::strerror(errno));
}

void OutFile::close() {
    if (int error = fd_.close(); error != 0)
        throw OutputError("cannot write the result lines to " + path_ + ": " +
                          std::strerror(error));
}

}  // namespace kaz_tool
