#pragma once
// The file a batch writes its lines to (--out). It is refused when it would destroy or change
// what the batch reads, when it holds earlier results that were not meant to be replaced, and
// when another run is writing it; kept locked (flock) while this lives, so a second run on the
// same file stops at once instead of interleaving its lines.
#include <string>
#include <vector>

#include "kaz_host/fd.hpp"

namespace kaz_tool {

// What may become of a file that exists: nothing (it is refused), emptied, or kept to append
// to (--resume; the caller reads it first).
enum class OutMode { create, overwrite, resume };

class OutFile {
public:
    // Opens `path` for writing: creates it, or, with `overwrite`, empties an existing file once
    // it holds its lock, or with `resume` opens it for reading and appending. Throws
    // UsageError, before changing anything, when `path` is one of `inputs`, lies directly in
    // one of `input_folders` (whose files a batch reads), exists when `create`, is not a
    // regular file when `resume`, or is locked by another process. Devices and pipes
    // (/dev/null, a FIFO) are otherwise written as they are: neither refused for existing,
    // nor locked, nor emptied.
    OutFile(const std::string& path, OutMode mode, const std::vector<std::string>& inputs,
            const std::vector<std::string>& input_folders);
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    int fd() const { return fd_.get(); }
    // Closes it, checked: a write the system held back may fail only now. Throws OutputError.
    void close();

private:
    std::string path_;
    kaz_host::Fd fd_;
};

}  // namespace kaz_tool
