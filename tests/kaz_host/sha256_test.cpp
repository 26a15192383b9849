/*
 * Checks the in-memory and file digests against known hex values, and that a path which cannot be
 * read raises an error naming it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kaz_host/sha256.hpp"
#include "process.hpp"

namespace {

// FIPS 180-2's examples, and a file that spans several reads.
TEST(Sha256, MatchesTheStandardExamples) {
    EXPECT_EQ(kaz_host::sha256_hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kaz_host::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::string path = kaz_host_test::scratch_path("million_a");
    // The temporary stream is flushed and closed at the end of this statement, so the whole file
    // is on disk before it is hashed.
    std::ofstream(path) << std::string(1000000, 'a');
    EXPECT_EQ(kaz_host::file_sha256(path),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    std::remove(path.c_str());
}

TEST(Sha256, AFileThatCannotBeReadIsNamed) {
    // One path does not exist and the other is a directory, so neither can supply bytes to hash.
    for (const char* path : {"/nonexistent/file", "/tmp"}) {
        try {
            kaz_host::file_sha256(path);
            ADD_FAILURE() << path << " was read";
        } catch (const kaz_host::DigestError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
