#include "line_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inputs.hpp"
#include "kaz_host/fd.hpp"

namespace kaz_tool {

std::string LineFiles::text(const LinePlace& place) const {
    // Opened for each line: a descriptor held open would be one more in every process forked
    // from this one while the lines are read again.
    kaz_host::Fd fd(open(files_[place.file].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        throw UsageError("cannot read " + where(place) + " again: " + std::strerror(errno));
    std::string text(place.bytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = pread(fd.get(), text.data() + got, text.size() - got,
                          static_cast<off_t>(place.offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw UsageError("cannot read " + where(place) +
                             " again: " + (n == 0 ? "the file got shorter" : std::strerror(errno)));
        got += static_cast<std::size_t>(n);
    }
    return text;
}

std::string LineFiles::where(const LinePlace& place) const {
    return files_[place.file] + " line " + std::to_string(place.line);
}

}  // namespace kaz_tool
