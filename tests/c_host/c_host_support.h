/* The host side shared by the plain-C test hosts: a checking allocator that keeps a table of
 * live blocks, so every release is checked against the size and alignment it was allocated
 * with, and a CHECK macro counting failures. */
#ifndef C_HOST_SUPPORT_H
#define C_HOST_SUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include "kaz_plugin.h"

extern int failures;
extern int live_blocks;
extern int bad_releases;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,     \
                    #cond);                                                      \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* A loaded plug-in and the parts of it the test hosts use. */
struct Plugin {
    void* handle;
    KazEntryPointFn entry_point;
    KazHelpFn help;
    int64_t* fuel;
    int64_t* current_memory;
};

/* Loads the plug-in at `path`; on failure reports why and returns 0. */
int load_plugin(const char* path, struct Plugin* plugin);

#endif
