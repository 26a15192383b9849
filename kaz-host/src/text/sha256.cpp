/*
 * Computes SHA-256 digests as lowercase hex through OpenSSL's EVP interface, for bytes in memory,
 * an open descriptor or a path. The one-shot functions share the incremental Sha256 class:
 * construct, add any number of pieces, then call hex once. Failures of OpenSSL or of reading are
 * thrown as DigestError.
 */
#include "kaz_host/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kaz_host/fd.hpp"

namespace kaz_host {
namespace {

[[noreturn]] void unreadable(const std::filesystem::path& path, int error) {
    throw DigestError("cannot read " + path.string() + ": " + std::strerror(error));
}

}  // namespace

void Sha256::ContextRelease::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw DigestError("cannot start a SHA-256 digest");
}

void Sha256::add(const void* bytes, std::size_t size) {
    if (EVP_DigestUpdate(context_.get(), bytes, size) != 1)
        throw DigestError("cannot update a SHA-256 digest");
}

// Finishes the context, so nothing can be added afterwards and a second call would not give the
// digest again.
std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1)
        throw DigestError("cannot finish a SHA-256 digest");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 0x3f gives "3" then "f", so the 32 bytes of a SHA-256 make 64
        // characters.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

// Reads from the descriptor's current offset to the end, so bytes consumed earlier are not in the
// digest; the descriptor stays open for the caller.
std::string fd_sha256(int fd, const std::filesystem::path& path_for_messages) {
    Sha256 digest;
    char buffer[1 << 16];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any byte arrived, so it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unreadable(path_for_messages, errno);
        if (n == 0) break;
        digest.add(buffer, static_cast<std::size_t>(n));
    }
    return digest.hex();
}

std::string file_sha256(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO is refused before it waits for a writer.
    Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) unreadable(path, errno);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        throw DigestError("cannot read " + path.string() + ": it is " +
                          file_kind(status.st_mode) + ", not a regular file");
    return fd_sha256(file.get(), path);
}

}  // namespace kaz_host
