/* Plug-ins for the symbol check (cmake/check_plugin_symbols.sh), never loaded: SYMBOLS_CLEAN
 * keeps to the boundary, SYMBOLS_EXTRA_EXPORT also exports a function of its own, and
 * SYMBOLS_MALLOC also allocates with malloc behind the host's back. */
#include <stdlib.h>

#include "test_plugin.h"

KAZ_TEST_PLUGIN_EXPORTS("A plug-in for the symbol check.")

EXPORT KazError* entry_point(const KazChallenge* challenge, const KazSaveSolution* save,
                             KazOwnedText* hyperparameters) {
    (void)challenge;
    (void)save;
    if (hyperparameters != NULL && hyperparameters->capacity != 0)
        kaz_host_dealloc(hyperparameters->ptr, hyperparameters->capacity, 1);
    /* Every host allocator function, so that all five are imported. */
    void* block = kaz_host_alloc_zeroed(16, 8);
    if (block == NULL) block = kaz_host_alloc(16, 8);
    if (block == NULL) kaz_host_alloc_error(16, 8);
    block = kaz_host_realloc(block, 16, 8, 32);
    kaz_host_dealloc(block, 32, 8);
#if defined(SYMBOLS_MALLOC)
    /* Called through volatile pointers, so that no optimiser drops the pair. */
    void* (*volatile allocate)(size_t) = malloc;
    void (*volatile release)(void*) = free;
    release(allocate(16));
#endif
    return NULL;
}

#if defined(SYMBOLS_EXTRA_EXPORT)
EXPORT int kaz_extra_symbol(void) { return 1; }
#endif
