/*
 * Claims the summary's file before the work starts and fills it once at the end, holding the
 * descriptor open in between.
 */
#include "summary_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "inputs.hpp"
#include "kaz_host/report.hpp"
#include "output.hpp"

namespace kaz_tool {

namespace {

// Compares device and inode, not names, so links and other spellings of one path are caught. A
// path that cannot be examined counts as different.
bool same_file(const struct stat& a, const std::string& path) {
    struct stat b {};
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

SummaryFile::SummaryFile(const std::string& path, const std::vector<std::string>& refused)
    : path_(path) {
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            throw UsageError("--summary-json " + path + " is a folder; give a file");
        // Must come before the open below, whose O_TRUNC would already have emptied the other
        // file.
        for (const std::string& other : refused)
            if (same_file(existing, other))
                throw UsageError("--summary-json " + path + " is also " + other +
                                 "; give a file of its own");
    }
    fd_.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd_.get() < 0)
        throw UsageError("cannot write --summary-json " + path + ": " + std::strerror(errno));
}

void SummaryFile::write(const nlohmann::ordered_json& summary) {
    write_output(fd_.get(), kaz_host::report_line(summary), path_);
    // Some file systems report a failed write only on closing.
    if (int error = fd_.close(); error != 0)
        throw OutputError("cannot write " + path_ + ": " + std::strerror(error));
}

}  // namespace kaz_tool
