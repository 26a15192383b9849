/*
 * Prints the tool's version, then the path and digest of the default plug-in, as a step separate
 * from parsing the flag.
 */
#include "version.hpp"

#include <iostream>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "kaz_host/plugin.hpp"
#include "kaz_host/sha256.hpp"
#include "output.hpp"

namespace kaz_tool {

void add_version_flag(CLI::App& app) {
    // The flag stops the parse; print_version does the printing.
    app.set_version_flag("--version", std::string(),
                         "Print the version and the SHA-256 of the default plug-in, then exit");
}

int print_version() {
    try {
        // Written before the plug-in is hashed, so the version appears even if that fails.
        write_stdout("kaz " KAZ_VERSION "\n");
        std::string plugin = kaz_host::default_plugin_path().string();
        std::string digest;
        try {
            digest = kaz_host::file_sha256(plugin);
        } catch (const kaz_host::DigestError& e) {
            // Rethrown with context for the outer handler, which prints it and returns 1.
            throw std::runtime_error("SHA-256 of the default plug-in: " + std::string(e.what()));
        }
        write_stdout("plug-in " + plugin + " sha256 " + digest + "\n");
        return 0;
    } catch (const std::runtime_error& e) {
        print_error(e.what());
        return 1;
    }
}

}  // namespace kaz_tool
