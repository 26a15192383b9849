/* A stand-in plug-in with the real exports, whose entry_point fails in the way its FAKE_*
 * macro selects; FAKE_NO_ENTRY_POINT leaves entry_point out altogether. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "kaz_plugin.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int64_t __fuel_remaining = 10000;
EXPORT uint64_t __runtime_signature = 0;
EXPORT int64_t __curr_memory_usage = 0;
EXPORT int64_t __max_memory_usage = 0;
EXPORT uint64_t __total_memory_usage = 0;

EXPORT void help(void) { puts("A stand-in plug-in."); }

#ifndef FAKE_NO_ENTRY_POINT
EXPORT KazError* entry_point(const KazChallenge* challenge, const KazSaveSolution* save,
                             KazOwnedText* hyperparameters) {
    (void)challenge;
    (void)save;
    (void)hyperparameters;
#if defined(FAKE_ABORT)
    fputs("fake plug-in: giving up\n", stderr);
    abort();
#elif defined(FAKE_EXIT_3)
    exit(3);
#elif defined(FAKE_OUT_OF_FUEL)
    printf("\nRuntime signature: %lu\n", 1234567890123ul);
    exit(KAZ_OUT_OF_FUEL_EXIT_CODE);
#endif
}
#endif
