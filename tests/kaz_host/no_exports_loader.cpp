// Loads the plug-in named on the command line in a process that does not export the host
// allocator, and prints the loader's message.
#include <cstdio>

#include "kaz_host/plugin.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    try {
        kaz_host::Plugin::load(argv[1]);
    } catch (const kaz_host::LoadError& e) {
        std::printf("%s\n", e.what());
        return 0;
    }
    std::printf("loaded\n");
    return 1;
}
