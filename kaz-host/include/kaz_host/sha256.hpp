#pragma once
// SHA-256 digests as 64 lower-case hex digits: results name the plug-in and the challenge file
// they came from by content, so a verifier elsewhere can tell it has the same bytes.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kaz_host {

// A file that cannot be read; the message names it and says why.
struct DigestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string sha256_hex(std::string_view bytes);
// Of the whole file, read in pieces. Throws DigestError.
std::string file_sha256(const std::filesystem::path& path);
// Of everything from the current offset of an open descriptor to its end. Throws DigestError.
std::string fd_sha256(int fd, const std::filesystem::path& path_for_messages);

}  // namespace kaz_host
