#pragma once
// `kaz verify`: runs the results of kaz solve and kaz bench again and checks they agree.
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "kaz_host/sandbox.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class VerifyCommand : public Command {
public:
    explicit VerifyCommand(CLI::App& command);
    // 0 when every line agrees, 1 when any differs or could not be run again, 130 when
    // stopped.
    int run() override;

private:
    std::vector<std::string> files_;
    std::vector<std::string> plugins_;  // none: each line's own
    std::optional<std::string> base_dir_;
    std::optional<std::string> shard_;
    kaz_host::SandboxSettings sandbox_;
    unsigned jobs_ = 1;
    bool progress_ = true;
};

}  // namespace kaz_tool
