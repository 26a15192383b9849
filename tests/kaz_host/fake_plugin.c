/* A stand-in plug-in with the real exports, whose entry_point fails in the way its FAKE_*
 * macro selects; FAKE_NO_ENTRY_POINT leaves entry_point out altogether. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "test_plugin.h"

KAZ_TEST_PLUGIN_EXPORTS("A stand-in plug-in.")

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
