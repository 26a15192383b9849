/* A host in plain C: loads the plug-in, supplies its own allocator, calls help and
 * entry_point with and without hyperparameter text, and checks what comes back. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kaz_plugin.h"

static int failures = 0;

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "c_host: %s:%d: check failed: %s\n", __FILE__,       \
                    __LINE__, #cond);                                            \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* The allocator keeps a table of live blocks so that every release can be checked against
 * the size and alignment it was allocated with. */
#define MAX_BLOCKS 4096
static struct Block {
    void* ptr;
    uint64_t size;
    uint64_t align;
} blocks[MAX_BLOCKS];
static int live_blocks = 0;
static int bad_releases = 0;

static void remember(void* ptr, uint64_t size, uint64_t align) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i) {
        if (blocks[i].ptr == NULL) {
            blocks[i].ptr = ptr;
            blocks[i].size = size;
            blocks[i].align = align;
            ++live_blocks;
            return;
        }
    }
    fprintf(stderr, "c_host: too many live blocks\n");
    abort();
}

static void forget(void* ptr, uint64_t size, uint64_t align) {
    int i;
    for (i = 0; i < MAX_BLOCKS; ++i) {
        if (blocks[i].ptr == ptr) {
            if (blocks[i].size != size || blocks[i].align != align) ++bad_releases;
            blocks[i].ptr = NULL;
            --live_blocks;
            return;
        }
    }
    ++bad_releases;
}

static void* block(uint64_t size, uint64_t align) {
    uint64_t a = align < sizeof(void*) ? sizeof(void*) : align;
    void* p = NULL;
    if (posix_memalign(&p, (size_t)a, (size_t)(size == 0 ? 1 : size)) != 0) return NULL;
    remember(p, size, align);
    return p;
}

void* kaz_host_alloc(uint64_t size, uint64_t align) { return block(size, align); }

void* kaz_host_alloc_zeroed(uint64_t size, uint64_t align) {
    void* p = block(size, align);
    if (p != NULL) memset(p, 0, (size_t)size);
    return p;
}

void* kaz_host_realloc(void* ptr, uint64_t old_size, uint64_t align, uint64_t new_size) {
    void* p = block(new_size, align);
    if (p == NULL) return NULL;
    memcpy(p, ptr, (size_t)(old_size < new_size ? old_size : new_size));
    forget(ptr, old_size, align);
    free(ptr);
    return p;
}

void kaz_host_dealloc(void* ptr, uint64_t size, uint64_t align) {
    forget(ptr, size, align);
    free(ptr);
}

void kaz_host_alloc_error(uint64_t size, uint64_t align) {
    fprintf(stderr, "c_host: allocation of %llu bytes (alignment %llu) failed\n",
            (unsigned long long)size, (unsigned long long)align);
    abort();
}

/* Five items, weights summing to 100: capacity 50. The best selection is {2, 3}, value 105. */
static const uint32_t weights[5] = {10, 20, 30, 15, 25};
static const uint32_t values[5] = {40, 10, 60, 25, 0};
static const int32_t matrix[5][5] = {{0, 5, 0, 12, 3},
                                     {5, 0, 8, 0, 0},
                                     {0, 8, 0, 20, 0},
                                     {12, 0, 20, 0, 7},
                                     {3, 0, 0, 7, 0}};

struct Collected {
    int calls;
    uint64_t items[5];
    uint64_t len;
};

static KazError* collect(void* context, const KazSolution* solution) {
    struct Collected* c = (struct Collected*)context;
    ++c->calls;
    c->len = solution->len;
    if (solution->len <= 5) memcpy(c->items, solution->items, solution->len * sizeof(uint64_t));
    return NULL;
}

/* Distinct, in range and within capacity. */
static int feasible(const struct Collected* c) {
    uint64_t i, j, weight = 0;
    if (c->len > 5) return 0;
    for (i = 0; i < c->len; ++i) {
        if (c->items[i] >= 5) return 0;
        for (j = 0; j < i; ++j)
            if (c->items[j] == c->items[i]) return 0;
        weight += weights[c->items[i]];
    }
    return weight <= 50;
}

static KazOwnedText owned_text(const char* text, uint64_t capacity) {
    KazOwnedText t;
    t.len = strlen(text);
    t.capacity = capacity;
    t.ptr = (uint8_t*)kaz_host_alloc(capacity, 1);
    memcpy(t.ptr, text, (size_t)t.len);
    return t;
}

/* Runs help with stdout sent to a temporary file and returns what it wrote. */
static size_t capture_help(KazHelpFn help, char* out, size_t room) {
    FILE* tmp = tmpfile();
    int saved = dup(STDOUT_FILENO);
    size_t n;
    fflush(stdout);
    dup2(fileno(tmp), STDOUT_FILENO);
    help();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    rewind(tmp);
    n = fread(out, 1, room - 1, tmp);
    out[n] = '\0';
    fclose(tmp);
    return n;
}

int main(int argc, char** argv) {
    void* plugin;
    KazEntryPointFn entry_point;
    KazHelpFn help;
    int64_t* fuel;
    int64_t* current;
    int64_t before;
    KazI32List rows[5];
    KazChallenge challenge;
    KazSaveSolution save;
    struct Collected collected;
    KazOwnedText text;
    KazError* error;
    const char* expected_help = "No help information available.\n";
    char help_text[256];
    int i;

    if (argc != 2) {
        fprintf(stderr, "usage: c_host PLUGIN.so\n");
        return 2;
    }
    plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 1;
    }
    /* The POSIX way to take a function pointer from dlsym in ISO C. */
    *(void**)(&entry_point) = dlsym(plugin, KAZ_ENTRY_POINT_SYMBOL);
    *(void**)(&help) = dlsym(plugin, KAZ_HELP_SYMBOL);
    fuel = (int64_t*)dlsym(plugin, KAZ_FUEL_REMAINING_SYMBOL);
    current = (int64_t*)dlsym(plugin, KAZ_CURR_MEMORY_SYMBOL);
    CHECK(entry_point != NULL && help != NULL && fuel != NULL && current != NULL);
    if (failures) return 1;
    *fuel = INT64_C(1000000000000);

    CHECK(capture_help(help, help_text, sizeof help_text) == strlen(expected_help));
    CHECK(strcmp(help_text, expected_help) == 0);

    memset(&challenge, 0, sizeof challenge);
    for (i = 0; i < 32; ++i) challenge.seed[i] = (uint8_t)(i + 1);
    for (i = 0; i < 5; ++i) {
        rows[i].ptr = matrix[i];
        rows[i].len = 5;
    }
    challenge.weights.ptr = weights;
    challenge.weights.len = 5;
    challenge.values.ptr = values;
    challenge.values.len = 5;
    challenge.interaction_values.ptr = rows;
    challenge.interaction_values.len = 5;
    challenge.num_items = 5;
    challenge.max_weight = 50;
    save.call = collect;
    save.context = &collected;

    /* No hyperparameter text. */
    memset(&collected, 0, sizeof collected);
    before = *current;
    CHECK(entry_point(&challenge, &save, NULL) == NULL);
    CHECK(collected.calls == 1);
    CHECK(feasible(&collected));
    CHECK(*current == before);
    CHECK(live_blocks == 0);

    /* A text in a block larger than itself: the whole block is released, and the plug-in's
     * counter drops by the full capacity it never counted in. */
    memset(&collected, 0, sizeof collected);
    text = owned_text("{\"rounds\": 3}", 40);
    before = *current;
    CHECK(entry_point(&challenge, &save, &text) == NULL);
    CHECK(collected.calls == 1);
    CHECK(feasible(&collected));
    CHECK(*current == before - 40);
    CHECK(live_blocks == 0);

    /* Not an object: the fixed error, which the host now owns and releases. */
    memset(&collected, 0, sizeof collected);
    text = owned_text("[]", 2);
    error = entry_point(&challenge, &save, &text);
    CHECK(error != NULL);
    if (error != NULL) {
        CHECK(strcmp(error->message, "Panic occurred calling solve_challenge") == 0);
        CHECK(error->len == strlen(error->message));
        kaz_host_dealloc(error, kaz_error_size(error->len), KAZ_ERROR_ALIGN);
    }
    CHECK(collected.calls == 0);
    CHECK(live_blocks == 0);

    CHECK(bad_releases == 0);
    dlclose(plugin);
    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
