#pragma once
// `kaz help`: the plug-in's own help text.
#include <string>

#include "command.hpp"
#include "kaz_host/sandbox.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kaz_tool {

class HelpCommand : public Command {
public:
    explicit HelpCommand(CLI::App& command);
    // 0, or 1 when the plug-in's help call fails.
    int run() override;

private:
    std::string plugin_;
    kaz_host::SandboxSettings sandbox_;
};

}  // namespace kaz_tool
