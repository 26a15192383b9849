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

kaz_challenges::knapsack::Challenge read_challenge_file(const std::string& path,
                                                        ChallengeFormat format);

}  // namespace kaz_host
