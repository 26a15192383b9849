#pragma once
// Reading a challenge file: a JSON challenge record, or an instance in the standard QKP
// benchmark layout, either of them plain or gzip-compressed. The kaz tool and the Python
// module read them alike.
#include <stdexcept>
#include <string>
#include <system_error>

#include "kaz_challenges/knapsack.hpp"

namespace kaz_host {

// `detect` takes a text whose first non-blank character is '{' for JSON, else QKP (a UTF-8
// byte order mark in front is skipped either way).
enum class ChallengeFormat { detect, json, qkp };

// A challenge file refused; the message names the file and says what is wrong. `cause` is
// the system's error when the file could not be read, and empty when it holds no challenge.
struct ChallengeFileError : std::runtime_error {
    ChallengeFileError(const std::string& message, std::error_code cause = {})
        : std::runtime_error(message), cause(cause) {}
    std::error_code cause;
};

// A challenge as read from its file, and the SHA-256 of exactly the bytes it was read from in
// that one opening: the file's whole content as it is (compressed or not).
struct ChallengeFile {
    kaz_challenges::knapsack::Challenge challenge;
    std::string sha256;
};

// Opens `path` once and reads it to its end. Reading stops at the first byte that cannot
// belong to a challenge, so a device of endless bytes (/dev/zero) is refused at once. With
// `regular_only`, anything but a regular file is refused before it is read (nor is a FIFO's
// writer waited for). Throws ChallengeFileError.
ChallengeFile read_digested_challenge_file(const std::string& path, ChallengeFormat format,
                                           bool regular_only = false);
// The same, for a reader that has no use for the digest.
kaz_challenges::knapsack::Challenge read_challenge_file(const std::string& path,
                                                        ChallengeFormat format);

}  // namespace kaz_host
