#pragma once
// `kaz verify`: runs the results of kaz solve and kaz bench again and checks they agree.
#include <string>
#include <vector>

#include "kaz_host/sandbox.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class VerifyCommand {
public:
    // Adds the `verify` subcommand to `app`.
    explicit VerifyCommand(CLI::App& app);
    bool selected() const;
    // 0 when every line agrees, 1 when any differs or could not be run again, 130 when
    // stopped. Unreadable input throws UsageError.
    int run();

private:
    CLI::App* command_ = nullptr;
    std::vector<std::string> files_;
    std::vector<std::string> plugins_;
    kaz_host::SandboxSettings sandbox_;
    unsigned jobs_ = 1;
};

}  // namespace kaz_tool
