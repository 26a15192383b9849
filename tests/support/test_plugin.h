/* What every stand-in plug-in exports besides entry_point: the five globals a host reads and
 * writes, and help(). Included by the plug-in's one source file. */
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "kaz_plugin.h"

#define EXPORT __attribute__((visibility("default")))

#define KAZ_TEST_PLUGIN_GLOBALS                       \
    EXPORT int64_t __fuel_remaining = 10000;          \
    EXPORT uint64_t __runtime_signature = 0;          \
    EXPORT int64_t __curr_memory_usage = 0;           \
    EXPORT int64_t __max_memory_usage = 0;            \
    EXPORT uint64_t __total_memory_usage = 0;

#define KAZ_TEST_PLUGIN_EXPORTS(description) \
    KAZ_TEST_PLUGIN_GLOBALS                  \
    EXPORT void help(void) { puts(description); }
