/*
 * Checks what kaz_host::Plugin::load reports when it refuses a plug-in, and that a real one loads
 * and shares its globals with the host. Refusals that can occur in this process go through
 * load_error, which turns the exception into text. The missing host symbol needs a separate
 * process, whose printed output is examined instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "kaz_host/plugin.hpp"
#include "process.hpp"

namespace {

// Only LoadError is turned into text; another exception type escapes and fails the calling test. A
// successful load gives "loaded", which none of the expected messages match.
std::string load_error(const std::string& path) {
    try {
        kaz_host::Plugin::load(path);
    } catch (const kaz_host::LoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(Loader, MissingFileIsNamed) {
    std::string message = load_error("/nonexistent/libnothing.so");
    EXPECT_EQ(message, "plug-in not found: /nonexistent/libnothing.so (no such file)");
}

// A bare name is a file in the current directory, never a library found on the search path.
TEST(Loader, BareNameIsNotLookedUpOnTheLibraryPath) {
    EXPECT_EQ(load_error("libc.so.6"), "plug-in not found: libc.so.6 (no such file)");
}

TEST(Loader, MissingExportIsNamed) {
    std::string message = load_error(FAKE_NO_ENTRY_POINT);
    EXPECT_NE(message.find("does not export entry_point"), std::string::npos) << message;
    // The message has to stay on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(Loader, MissingHostSymbolIsNamed) {
    // The helper exits with 0 when it caught a LoadError and 1 when the plug-in loaded, so 0 here
    // means the load was refused.
    kaz_host_test::Ran ran = kaz_host_test::run({NO_EXPORTS_LOADER, PLUGIN});
    ASSERT_EQ(ran.exit_code, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("needs kaz_host_"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("does not export it"), std::string::npos) << ran.out;
}

TEST(Loader, RealPluginExposesItsGlobals) {
    kaz_host::Plugin plugin = kaz_host::Plugin::load(PLUGIN);
    // The value written through one call must come back through the other.
    plugin.set_fuel(12345);
    EXPECT_EQ(plugin.read_meters().fuel_remaining, 12345);
}

}  // namespace
