#pragma once
// SHA-256 digests as 64 lower-case hex digits: results name the plug-in and the challenge file
// they came from by content, so a verifier elsewhere can tell it has the same bytes.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// OpenSSL's digest context (EVP_MD_CTX).
struct evp_md_ctx_st;

namespace kaz_host {

// A file that cannot be read; the message names it and says why.
struct DigestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A digest fed piece by piece. Throws DigestError.
class Sha256 {
public:
    Sha256();
    void add(const void* bytes, std::size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // Once, at the end.
    std::string hex();

private:
    struct ContextRelease {
        void operator()(::evp_md_ctx_st* context) const;
    };
    std::unique_ptr<::evp_md_ctx_st, ContextRelease> context_;
};

std::string sha256_hex(std::string_view bytes);
// Of the whole file, read in pieces: a regular file only, so that nothing waits for a FIFO's
// writer or reads a device without end. Throws DigestError.
std::string file_sha256(const std::filesystem::path& path);
// Of everything from the current offset of an open descriptor to its end. Throws DigestError.
std::string fd_sha256(int fd, const std::filesystem::path& path_for_messages);

}  // namespace kaz_host
