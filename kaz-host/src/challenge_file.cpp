/*
 * Reads a challenge from disk, in JSON or QKP form, and turns the failures it catches into a
 * ChallengeFileError with the path in its message. The path is opened first and wrapped as a text
 * stream, which also decides the form when the caller asks for detection. The parser for that form
 * then reads from the same stream. The inner handlers word errors about the content, the outer
 * ones errors about reading it.
 */
#include "kaz_host/challenge_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kaz_challenges/qkp.hpp"
#include "kaz_challenges/text_input.hpp"
#include "kaz_host/fd.hpp"

namespace kaz_host {

namespace knapsack = kaz_challenges::knapsack;

namespace {

[[noreturn]] void unreadable(const std::string& path, std::error_code cause) {
    throw ChallengeFileError("cannot read challenge file " + path + ": " + cause.message(), cause);
}

}  // namespace

knapsack::Challenge read_challenge_file(const std::string& path, ChallengeFormat format) {
    std::error_code ec;
    // A read-only open of a directory succeeds, so it is refused here. With ec the check returns
    // false instead of throwing, and a missing path goes on to open, whose errno gives the reason.
    if (std::filesystem::is_directory(path, ec))
        throw ChallengeFileError("cannot read challenge file " + path + ": it is a directory",
                                 std::make_error_code(std::errc::is_a_directory));
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) unreadable(path, std::error_code(errno, std::generic_category()));
    try {
        // Read as a stream: a file that is no challenge is refused where it goes wrong.
        knapsack::TextInput input(file.get());
        // Noted before format is overwritten: the QKP error below says whether JSON was ruled out
        // too or the caller had named the form.
        bool detected = format == ChallengeFormat::detect;
        if (detected)
            format =
                knapsack::looks_like_json(input) ? ChallengeFormat::json : ChallengeFormat::qkp;
        if (format == ChallengeFormat::qkp) {
            try {
                return knapsack::qkp_from_text(input).challenge;
            } catch (const knapsack::TextFormError& e) {
                throw ChallengeFileError("challenge file " + path +
                                         (detected
                                              ? " is neither a JSON object nor a QKP instance: "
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
    } catch (const std::system_error& e) {
        // A read that fails partway gets the same wording as a failed open.
        unreadable(path, e.code());
    } catch (const knapsack::CompressedInputError& e) {
        throw ChallengeFileError("cannot read challenge file " + path + ": " + e.what());
    }
}

}  // namespace kaz_host
