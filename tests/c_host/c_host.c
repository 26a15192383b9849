/* A host in plain C: loads the plug-in, supplies its own allocator, calls help and
 * entry_point with and without hyperparameter text, and checks what comes back. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_host_support.h"
#include "kaz_plugin.h"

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
    struct Plugin plugin;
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
    if (!load_plugin(argv[1], &plugin)) return 1;
    entry_point = plugin.entry_point;
    help = plugin.help;
    fuel = plugin.fuel;
    current = plugin.current_memory;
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
    dlclose(plugin.handle);
    if (failures == 0) printf("c_host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
