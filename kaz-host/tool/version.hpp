#pragma once
// `kaz --version`: the tool's version and the SHA-256 of the plug-in it loads by default, which
// together name what a result came from.

namespace CLI {
class App;
}

namespace kaz_tool {

void add_version_flag(CLI::App& app);
// The exit code: 0, or 1 when the plug-in cannot be read or the text cannot be written.
int print_version();

}  // namespace kaz_tool
