/*
 * A complete host in plain C: builds a five-item challenge, loads the plug-in named on the
 * command line, sets the fuel budget, calls entry_point, and prints the selection and the
 * metering globals. From the project's root folder:
 *   cc -std=c11 -Wall -Wextra -Werror -Ikaz-binary/include examples/c_host/host.c -ldl -rdynamic -o host
 *   ./host build/lib/libkaz_native_knapsack.so
 * -rdynamic exports the allocator below, which the plug-in imports. The challenge is the one
 * in examples/challenge.json.
 */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kaz_plugin.h"

/* The host allocator. C11's aligned_alloc wants a size that is a multiple of the alignment. */
static void* allocate(uint64_t size, uint64_t align) {
    uint64_t rounded = (size + align - 1) / align * align;
    if (rounded < size || rounded > SIZE_MAX) return NULL;
    return aligned_alloc((size_t)align, (size_t)rounded);
}

void* kaz_host_alloc(uint64_t size, uint64_t align) { return allocate(size, align); }

void* kaz_host_alloc_zeroed(uint64_t size, uint64_t align) {
    void* p = allocate(size, align);
    if (p != NULL) memset(p, 0, (size_t)size);
    return p;
}

void* kaz_host_realloc(void* ptr, uint64_t old_size, uint64_t align, uint64_t new_size) {
    void* p = allocate(new_size, align);
    if (p == NULL) return NULL; /* the old block stays the plug-in's */
    memcpy(p, ptr, (size_t)(old_size < new_size ? old_size : new_size));
    free(ptr);
    return p;
}

void kaz_host_dealloc(void* ptr, uint64_t size, uint64_t align) {
    (void)size;
    (void)align;
    free(ptr);
}

void kaz_host_alloc_error(uint64_t size, uint64_t align) {
    fprintf(stderr, "host: out of memory: the plug-in asked for %" PRIu64 " bytes aligned to %" PRIu64 "\n",
            size, align);
    exit(EXIT_FAILURE);
}

/* The solution callback: the selection is lent for the call only, so it is printed here. */
static KazError* print_selection(void* context, const KazSolution* solution) {
    uint64_t i;
    *(int*)context = 1;
    printf("selection:");
    for (i = 0; i < solution->len; ++i) printf(" %" PRIu64, solution->items[i]);
    printf("\n");
    return NULL; /* success */
}

static void* symbol(void* plugin, const char* name) {
    void* p = dlsym(plugin, name);
    if (p == NULL) {
        fprintf(stderr, "host: the plug-in does not export %s\n", name);
        exit(EXIT_FAILURE);
    }
    return p;
}

int main(int argc, char** argv) {
    static const uint32_t weights[5] = {10, 20, 30, 15, 25};
    static const uint32_t values[5] = {40, 10, 60, 25, 0};
    static const int32_t interactions[5][5] = {{0, 5, 0, 12, 3},
                                               {5, 0, 8, 0, 0},
                                               {0, 8, 0, 20, 0},
                                               {12, 0, 20, 0, 7},
                                               {3, 0, 0, 7, 0}};
    static const uint8_t seed_bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const int64_t budget = INT64_C(1000000000);

    if (argc != 2) {
        fprintf(stderr, "usage: %s PLUGIN.so\nSolves a five-item challenge with the plug-in and "
                        "prints the selection and the metering globals.\n", argv[0]);
        return 2;
    }
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == NULL) {
        fprintf(stderr, "host: cannot load the plug-in: %s\n", dlerror());
        return 1;
    }
    KazEntryPointFn entry_point = (KazEntryPointFn)symbol(plugin, KAZ_ENTRY_POINT_SYMBOL);
    int64_t* fuel_remaining = symbol(plugin, KAZ_FUEL_REMAINING_SYMBOL);
    uint64_t* runtime_signature = symbol(plugin, KAZ_RUNTIME_SIGNATURE_SYMBOL);
    int64_t* curr_memory = symbol(plugin, KAZ_CURR_MEMORY_SYMBOL);
    int64_t* max_memory = symbol(plugin, KAZ_MAX_MEMORY_SYMBOL);
    uint64_t* total_memory = symbol(plugin, KAZ_TOTAL_MEMORY_SYMBOL);

    KazChallenge challenge;
    KazI32List rows[5];
    for (int i = 0; i < 32; ++i) challenge.seed[i] = seed_bytes[i % 8];
    for (int i = 0; i < 5; ++i) rows[i] = (KazI32List){interactions[i], 5};
    challenge.weights = (KazU32List){weights, 5};
    challenge.values = (KazU32List){values, 5};
    challenge.interaction_values = (KazI32Rows){rows, 5};
    challenge.num_items = 5;
    challenge.max_weight = 50;

    int reported = 0;
    KazSaveSolution save = {print_selection, &reported};
    *fuel_remaining = budget;
    KazError* error = entry_point(&challenge, &save, NULL); /* NULL: no hyperparameter text */
    if (!reported) printf("selection: none\n");
    printf("fuel budget: %" PRId64 "\n", budget);
    printf("__fuel_remaining: %" PRId64 "\n", *fuel_remaining);
    printf("__runtime_signature: %" PRIu64 "\n", *runtime_signature);
    printf("__curr_memory_usage: %" PRId64 "\n", *curr_memory);
    printf("__max_memory_usage: %" PRId64 "\n", *max_memory);
    printf("__total_memory_usage: %" PRIu64 "\n", *total_memory);
    if (error != NULL) { /* the host owns it now */
        fprintf(stderr, "host: the plug-in failed: %s\n", error->message);
        kaz_host_dealloc(error, kaz_error_size(error->len), KAZ_ERROR_ALIGN);
    }
    dlclose(plugin);
    return error == NULL ? 0 : 1;
}
