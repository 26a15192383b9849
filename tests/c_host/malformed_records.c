/* Challenges that break the record's invariants, handed across the boundary by a plain C host:
 * each gives the fixed error or a correct result, never a crash, and the plug-in's storage and
 * memory counter balance after each. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "c_host_support.h"
#include "kaz_plugin.h"

#define N 3

/* With capacity 5 the best choice is items 0 and 1: weight 2 + 3 = 5, value 5 + 6 plus the
   interaction 1, which is 12. The other pairs weigh 6 and 7, too much. */
static const uint32_t weights[N] = {2, 3, 4};
static const uint32_t values[N] = {5, 6, 7};
static const uint32_t zero_values[N] = {0, 0, 0};
static const int32_t matrix[N][N] = {{0, 1, 2}, {1, 0, 3}, {2, 3, 0}};

struct Collected {
    int calls;
    uint64_t items[8];
    uint64_t len;
};

/* The length is capped at 8 so that an oversized solution cannot overrun items; a capped length
   still fails same_items, which expects at most N entries. */
static KazError* collect(void* context, const KazSolution* solution) {
    struct Collected* c = (struct Collected*)context;
    ++c->calls;
    c->len = solution->len < 8 ? solution->len : 8;
    memcpy(c->items, solution->items, c->len * sizeof(uint64_t));
    return NULL;
}

/* FIXED_ERROR means an error and no callback, NO_SOLUTION neither error nor callback, and SOLUTION
   exactly one callback and no error. */
enum Outcome { FIXED_ERROR, NO_SOLUTION, SOLUTION };

/* The lengths are what the plug-in is told, not what the arrays hold. short_row_len applies to row
   1 alone, so a well-formed case repeats row_len there. */
struct Case {
    const char* name;
    uint64_t weights_len, values_len, rows, row_len, short_row_len, num_items;
    uint32_t max_weight;
    int zero_values;
    enum Outcome expected;
    uint64_t expected_items[N]; /* for SOLUTION, in any order */
    uint64_t expected_len;
};

/* The first case is the sound baseline, and the others vary its lengths, item count, values or
   capacity. With num_items 2 the answer stays {0, 1}, because the best pair lies within the first
   two items. */
static const struct Case cases[] = {
    {"well formed", N, N, N, N, N, N, 5, 0, SOLUTION, {0, 1}, 2},
    {"values shorter than the items", N, 2, N, N, N, N, 5, 0, FIXED_ERROR, {0}, 0},
    {"weights shorter than the items", 2, N, N, N, N, N, 5, 0, FIXED_ERROR, {0}, 0},
    {"fewer rows than items", N, N, 2, N, N, N, 5, 0, FIXED_ERROR, {0}, 0},
    {"a short row", N, N, N, N, 2, N, 5, 0, FIXED_ERROR, {0}, 0},
    /* Entries past the item count are never read: the result is that of the first n. */
    {"rows longer than the items", N, N, N, N + 1, N + 1, N, 5, 0, SOLUTION, {0, 1}, 2},
    {"num_items above the lists", N, N, N, N, N, N + 2, 5, 0, FIXED_ERROR, {0}, 0},
    {"num_items below the lists", N, N, N, N, N, 2, 5, 0, SOLUTION, {0, 1}, 2},
    {"num_items far above the lists", N, N, N, N, N, UINT64_C(1) << 60, 5, 0, FIXED_ERROR,
     {0}, 0},
    {"no items", 0, 0, 0, 0, 0, 0, 0, 0, FIXED_ERROR, {0}, 0},
    {"all values zero", N, N, N, N, N, N, 5, 1, FIXED_ERROR, {0}, 0},
    {"every weight above the capacity", N, N, N, N, N, N, 1, 0, NO_SOLUTION, {0}, 0},
    /* Only item 0 fits on its own; adding it is the one improving move. */
    {"some weights above the capacity", N, N, N, N, N, N, 2, 0, SOLUTION, {0}, 1},
};

/* Since lengths match and the expected items are distinct, finding each of them proves the sets
   equal: {1, 0} matches {0, 1}, while {0, 0} fails for want of 1. */
static int same_items(const struct Collected* got, const struct Case* c) {
    uint64_t i, j;
    if (got->len != c->expected_len) return 0;
    for (i = 0; i < c->expected_len; ++i) {
        int found = 0;
        for (j = 0; j < got->len; ++j) found |= got->items[j] == c->expected_items[i];
        if (!found) return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    struct Plugin plugin;
    /* Backs the rows of N + 1 entries, which would run past the end of matrix's last row. Its
       interactions are all zero, yet items 0 and 1 still win with 11 against 7 for item 2 alone. */
    int32_t wide[N][N + 1];
    size_t k;
    if (argc != 2) {
        fprintf(stderr, "usage: malformed_records PLUGIN.so\n");
        return 2;
    }
    if (!load_plugin(argv[1], &plugin)) return 1;
    *plugin.fuel = INT64_C(1000000000000);
    memset(wide, 0, sizeof wide);

    for (k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const struct Case* c = &cases[k];
        KazI32List rows[N];
        KazChallenge challenge;
        struct Collected collected;
        KazSaveSolution save;
        KazError* error;
        /* Taken afresh for each case, so an imbalance in one is not carried into the next. */
        int64_t before = *plugin.current_memory;
        uint64_t r;
        int failures_before = failures;

        memset(&challenge, 0, sizeof challenge);
        memset(&collected, 0, sizeof collected);
        for (r = 0; r < N; ++r) {
            rows[r].ptr = c->row_len > N ? wide[r] : matrix[r];
            rows[r].len = r == 1 ? c->short_row_len : c->row_len;
        }
        challenge.weights.ptr = weights;
        challenge.weights.len = c->weights_len;
        challenge.values.ptr = c->zero_values ? zero_values : values;
        challenge.values.len = c->values_len;
        challenge.interaction_values.ptr = rows;
        challenge.interaction_values.len = c->rows;
        challenge.num_items = c->num_items;
        challenge.max_weight = c->max_weight;
        save.call = collect;
        save.context = &collected;

        error = plugin.entry_point(&challenge, &save, NULL);
        if (c->expected == FIXED_ERROR) {
            CHECK(error != NULL);
            CHECK(collected.calls == 0);
        } else {
            CHECK(error == NULL);
            CHECK(collected.calls == (c->expected == SOLUTION ? 1 : 0));
            if (c->expected == SOLUTION) CHECK(same_items(&collected, c));
        }
        if (error != NULL) {
            CHECK(strcmp(error->message, "Panic occurred calling solve_challenge") == 0);
            /* The error block is the plug-in's allocation, released here by the host. */
            before += (int64_t)kaz_error_size(error->len);
            kaz_host_dealloc(error, kaz_error_size(error->len), KAZ_ERROR_ALIGN);
        }
        /* The host's own release does not lower the plug-in's counter, so after an error the
           counter must stand one error block above its start; otherwise it must be back where it
           began. */
        CHECK(*plugin.current_memory == before);
        /* Checked only after the error block is released, as that block would still count as live. */
        CHECK(live_blocks == 0);
        /* CHECK goes on after a failure and does not know the case, so its name is added here. */
        if (failures != failures_before) fprintf(stderr, "  in case: %s\n", c->name);
    }
    CHECK(bad_releases == 0);
    dlclose(plugin.handle);
    if (failures == 0) printf("malformed_records: every case held\n");
    return failures == 0 ? 0 : 1;
}
