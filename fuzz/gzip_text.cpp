// Text read from a descriptor, plain or gzip-compressed. Compressed data that does not inflate
// is refused with a CompressedInputError saying so in one printable line; the tap sees exactly
// the bytes of the file, whatever they inflate to; plain text reads back as it is, but for a
// byte order mark in front.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "check.hpp"
#include "kaz_challenges/text_input.hpp"

namespace knapsack = kaz_challenges::knapsack;
using kaz_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const int fd = memfd_create("gzip_text", MFD_CLOEXEC);
    require(fd >= 0, "a file in memory can be made");
    require(write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size()),
            "the file is written");
    require(lseek(fd, 0, SEEK_SET) == 0, "the file is read from its start");
    std::string seen, text;
    try {
        // A small chunk, for many refills across the members.
        knapsack::TextInput input(fd, [&](std::string_view bytes) { seen += bytes; }, 97);
        while (!input.at_end()) text += input.take();
    } catch (const knapsack::CompressedInputError& error) {
        close(fd);
        const std::string_view message = error.what();
        require(file.starts_with("\x1f\x8b"), "only gzip data is refused");
        require(kaz_fuzz::contains(message, "its gzip data"), "a refusal names the gzip data");
        require(kaz_fuzz::printable(message), "a refusal is one printable line");
        return 0;
    }
    close(fd);
    require(seen == file, "the tap sees the file's bytes, each once");
    if (!file.starts_with("\x1f\x8b")) {
        const std::string_view plain =
            file.starts_with("\xef\xbb\xbf") ? file.substr(3) : file;
        require(text == plain, "plain text reads back as it is");
    }
    return 0;
}
