/*
 * Reads a challenge from a file, as JSON or QKP text, and takes the SHA-256 of the same bytes in a
 * single pass. The file is opened and checked through its descriptor, then parsed from a stream
 * whose callback feeds the digest, and the digest is finished only once parsing has succeeded.
 * Failures to open, read, parse or digest that are caught here leave as ChallengeFileError with
 * the path in the message.
 */
#include "kaz_host/challenge_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "kaz_challenges/qkp.hpp"
#include "kaz_challenges/text_input.hpp"
#include "kaz_host/fd.hpp"
#include "kaz_host/sha256.hpp"

namespace kaz_host {

namespace knapsack = kaz_challenges::knapsack;

namespace {

[[noreturn]] void unreadable(const std::string& path, std::error_code cause) {
    throw ChallengeFileError("cannot read challenge file " + path + ": " + cause.message(), cause);
}

// Call this right after the failed system call: as an argument of unreadable it saves errno before
// the message is built or unwinding destroys the Fd.
std::error_code last_error() { return {errno, std::generic_category()}; }

// With `regular_only` the file is opened without blocking, so that a FIFO is refused before
// anything waits for its writer; else a FIFO is read as any program reads it.
Fd open_challenge_file(const std::string& path, bool regular_only) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (regular_only ? O_NONBLOCK : 0);
    Fd file(::open(path.c_str(), flags));
    if (file.get() < 0) unreadable(path, last_error());
    struct stat status {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) unreadable(path, last_error());
    // Opening a directory with O_RDONLY succeeds, so without this check the failure would come
    // only at the first read.
    if (S_ISDIR(status.st_mode))
        throw ChallengeFileError("cannot read challenge file " + path + ": it is a directory",
                                 std::make_error_code(std::errc::is_a_directory));
    if (regular_only && !S_ISREG(status.st_mode))
        throw ChallengeFileError("challenge file " + path + " is " + file_kind(status.st_mode) +
                                 ", not a regular file, so it cannot be the file that was solved");
    return file;
}

knapsack::Challenge parse(knapsack::TextInput& input, const std::string& path,
                          ChallengeFormat format) {
    // Kept because format is overwritten below, and used only for wording: a detected file that
    // fails as QKP did not look like JSON either, so its message denies both forms.
    bool detected = format == ChallengeFormat::detect;
    if (detected)
        format = knapsack::looks_like_json(input) ? ChallengeFormat::json : ChallengeFormat::qkp;
    if (format == ChallengeFormat::qkp) {
        try {
            return knapsack::qkp_from_text(input).challenge;
        } catch (const knapsack::TextFormError& e) {
            throw ChallengeFileError("challenge file " + path +
                                     (detected ? " is neither a JSON object nor a QKP instance: "
                                               : " is not a QKP instance: ") +
                                     e.what());
        }
    }
    try {
        return knapsack::challenge_from_json(input);
    } catch (const knapsack::JsonSyntaxError& e) {
        throw ChallengeFileError("challenge file " + path + " is not valid JSON: " + e.what());
    } catch (const knapsack::TextFormError& e) {
        throw ChallengeFileError("challenge file " + path + " is not a challenge: " + e.what() +
                                 " (write one with `kaz generate`)");
    }
}

}  // namespace

ChallengeFile read_digested_challenge_file(const std::string& path, ChallengeFormat format,
                                           bool regular_only) {
    const Fd file = open_challenge_file(path, regular_only);
    try {
        // Read as a stream: a file that is no challenge is refused where it goes wrong. Both
        // readers take the text to its end, so the digest is of the whole file.
        Sha256 digest;
        knapsack::TextInput input(file.get(), [&](std::string_view bytes) { digest.add(bytes); });
        knapsack::Challenge challenge = parse(input, path, format);
        // Finishing the digest has to wait for parse, since the bytes reach it only as the parser
        // draws them from the input.
        return {std::move(challenge), digest.hex()};
    } catch (const std::system_error& e) {
        unreadable(path, e.code());
    } catch (const knapsack::CompressedInputError& e) {
        throw ChallengeFileError("cannot read challenge file " + path + ": " + e.what());
    } catch (const DigestError& e) {
        throw ChallengeFileError("cannot read challenge file " + path + ": " + e.what());
    }
}

knapsack::Challenge read_challenge_file(const std::string& path, ChallengeFormat format) {
    // The digest is computed here too, then dropped.
    return read_digested_challenge_file(path, format).challenge;
}

}  // namespace kaz_host
