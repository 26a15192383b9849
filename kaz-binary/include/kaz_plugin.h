/*
 * The one boundary between a knapsack solver plug-in and the process that loads it.
 *
 * A plug-in is a shared library exporting exactly:
 *   - entry_point and help (below);
 *   - five 64-bit metering globals (below), which the host may write before a call and read
 *     after it; the plug-in never resets them.
 * It imports the five host allocator functions (below), which the loading process must define
 * and export (link executables with -rdynamic); dlopen fails naming the first one missing.
 *
 * Ownership in one line each:
 *   - the Challenge is the host's, borrowed for the call, read only, never kept;
 *   - the callback and its context are the host's, borrowed for the call;
 *   - the hyperparameter text storage passes to the plug-in, which releases it;
 *   - a Solution handed to the callback is the plug-in's, valid only during the call;
 *   - an error value belongs to whoever receives it, who releases it through the host
 *     allocator: one block of kaz_error_size(err->len) bytes, alignment KAZ_ERROR_ALIGN.
 *
 * Threads. A plug-in starts no threads and keeps no state between calls but the metering
 * globals; all of a call runs on the thread that made it, and each thread meters itself in
 * thread-local counters that it commits to the globals at every return, so a thread that has
 * returned from entry_point or help has nothing pending. Calls may come from several threads
 * at once; they then share the globals (see the metering globals below). Running out of fuel
 * on any thread ends the whole process.
 *
 * Plain C99, usable from C and C++ (clean under -Wpedantic in both).
 */
#ifndef KAZ_PLUGIN_H
#define KAZ_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this boundary: the records' layout, the functions' types, the exported names
 * and what they mean. Any change to one of them makes a new version. A plug-in does not export
 * its version (its exports are the seven names above), so a host and the plug-ins it loads
 * must be built against the same one; a build can insist with
 *   #if KAZ_PLUGIN_ABI_VERSION != 1
 *   #error "built for version 1 of kaz_plugin.h"
 *   #endif */
#define KAZ_PLUGIN_ABI_VERSION 1

/* A borrowed list of unsigned 32-bit entries: `len` entries starting at `ptr`.
 * `ptr` may be NULL only when `len` is 0. */
typedef struct KazU32List {
    const uint32_t* ptr;
    uint64_t len;
} KazU32List;

/* A borrowed list of signed 32-bit entries; one row of the interaction matrix. */
typedef struct KazI32List {
    const int32_t* ptr;
    uint64_t len;
} KazI32List;

/* A borrowed list of rows. */
typedef struct KazI32Rows {
    const KazI32List* ptr;
    uint64_t len;
} KazI32Rows;

/* One knapsack instance, as the host lays it out in its own memory.
 * Every field is read in place and only during the call, by the calling thread; the host
 * must not change it meanwhile, and one instance may serve calls on several threads at once.
 * A well-formed instance has num_items == weights.len == values.len ==
 * interaction_values.len == the len of every row; the plug-in checks what it reads and
 * answers a malformed record with its fixed error, never by reading out of bounds. */
typedef struct KazChallenge {
    uint8_t seed[32];              /* the seed the instance was generated from */
    KazU32List weights;            /* weight of each item, 1..50 in generated instances */
    KazU32List values;             /* value of each item on its own, 0..100 */
    KazI32Rows interaction_values; /* row i, column j: extra value when i and j are both chosen;
                                      symmetric with a zero diagonal */
    uint64_t num_items;            /* n */
    uint32_t max_weight;           /* capacity: the largest admissible total weight */
} KazChallenge;

/* A selection of items, lent by the plug-in to the callback for the duration of the call,
 * on the thread that called entry_point. */
typedef struct KazSolution {
    const uint64_t* items; /* indices of the selected items, in the plug-in's order */
    uint64_t len;
} KazSolution;

/* An error value: one block of kaz_error_size(len) bytes with alignment KAZ_ERROR_ALIGN,
 * allocated through the host allocator functions. `message` holds `len` bytes of UTF-8
 * followed by a NUL. Whoever receives one releases it with
 *   kaz_host_dealloc(err, kaz_error_size(err->len), KAZ_ERROR_ALIGN)
 * (inside a plug-in, through its own metered release), on any thread. */
#if defined(__cplusplus) && defined(__GNUC__)
__extension__ /* C++ has flexible array members only as this GCC and Clang extension */
#endif
typedef struct KazError {
    uint64_t len;
    char message[];
} KazError;

#define KAZ_ERROR_ALIGN 8u

static inline uint64_t kaz_error_size(uint64_t message_len) {
    return (uint64_t)sizeof(KazError) + message_len + 1u;
}

/* The solution callback: called at most once per solve, on the thread that called
 * entry_point and before it returns; a context shared by calls on several threads needs the
 * host's own locking. Returns NULL for success, or an error value allocated through the host
 * allocator; the plug-in releases such an error and otherwise ignores it. */
typedef KazError* (*KazSaveSolutionFn)(void* context, const KazSolution* solution);

typedef struct KazSaveSolution {
    KazSaveSolutionFn call;
    void* context; /* passed back unchanged as the first argument of `call` */
} KazSaveSolution;

/* An owned UTF-8 text: `len` bytes at `ptr`, inside a block of `capacity` bytes allocated
 * with kaz_host_alloc(capacity, 1). A text with capacity 0 owns no storage (ptr may then be
 * NULL). Handing one to entry_point hands over the storage: the plug-in releases it with
 * kaz_host_dealloc(ptr, capacity, 1) once it has parsed it, whatever the outcome; the host
 * touches it no more once the call has begun. */
typedef struct KazOwnedText {
    uint8_t* ptr;
    uint64_t len;
    uint64_t capacity;
} KazOwnedText;

/* Solves one challenge. `hyperparameters` is NULL when no text is given; otherwise its
 * storage passes to the plug-in (see KazOwnedText), and it must be one JSON object.
 * May be called from several threads at once, each call with its own records.
 * Returns NULL for success, or an error value that the host now owns: a malformed text or
 * any failed check inside the solver gives "Panic occurred calling solve_challenge" (the
 * details go to standard error). When the fuel runs out the process ends with exit code 87
 * after printing "\nRuntime signature: %lu\n" to standard output; entry_point never returns. */
typedef KazError* (*KazEntryPointFn)(const KazChallenge* challenge,
                                     const KazSaveSolution* save_solution,
                                     KazOwnedText* hyperparameters);

/* Writes the solver's help text to standard output. Metered like entry_point (it commits its
 * charges); may be called from any thread, also while entry_point runs on another. */
typedef void (*KazHelpFn)(void);

/* Plug-ins are compiled with hidden visibility; their definitions of entry_point and help
 * carry this mark so that the export map can export them. */
#if defined(__GNUC__)
#define KAZ_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define KAZ_PLUGIN_EXPORT
#endif

#define KAZ_ENTRY_POINT_SYMBOL "entry_point"
#define KAZ_HELP_SYMBOL "help"

/* Exported metering globals, resolved with dlsym by these names:
 *   int64_t  __fuel_remaining      budget left; 10000 on load; reduced at every commit
 *   uint64_t __runtime_signature   built-in seed, folded with every committed signature
 *   int64_t  __curr_memory_usage   bytes held now, as counted (may go negative)
 *   int64_t  __max_memory_usage    high-water mark of the above, raised before each addition
 *   uint64_t __total_memory_usage  bytes ever requested
 * One set per loaded plug-in (dlopen of the same file again gives the same one), shared by
 * all threads. The plug-in updates them with relaxed atomic read-modify-writes, the three
 * memory counters one after another, not as one unit. Calls on several threads at once draw
 * on one budget, fold their signatures together and add up their memory. Every allocation's
 * high-water step is metered code that branches on the memory counters, so a call's fuel and
 * signature depend on the counters it starts from, and concurrent calls can differ in them
 * from the same calls made one at a time: for repeatable figures of one call, make one call at
 * a time from the same starting values. Read or write the globals between calls, or with
 * atomic operations (__atomic_load_n, __atomic_store_n) while a call runs on another thread. */
#define KAZ_FUEL_REMAINING_SYMBOL "__fuel_remaining"
#define KAZ_RUNTIME_SIGNATURE_SYMBOL "__runtime_signature"
#define KAZ_CURR_MEMORY_SYMBOL "__curr_memory_usage"
#define KAZ_MAX_MEMORY_SYMBOL "__max_memory_usage"
#define KAZ_TOTAL_MEMORY_SYMBOL "__total_memory_usage"

/* Exit code of a process whose plug-in ran out of fuel. */
#define KAZ_OUT_OF_FUEL_EXIT_CODE 87

/* The host allocator, defined by the loading process. Alignments are powers of two; sizes
 * are never 0. The plug-in calls them on the thread running the call, so they must be safe
 * to call from several threads at once when calls are. */
void* kaz_host_alloc(uint64_t size, uint64_t align);        /* NULL on failure */
void* kaz_host_alloc_zeroed(uint64_t size, uint64_t align); /* zero-filled; NULL on failure */
void* kaz_host_realloc(void* ptr, uint64_t old_size, uint64_t align,
                       uint64_t new_size);                  /* NULL on failure, ptr kept */
void kaz_host_dealloc(void* ptr, uint64_t size, uint64_t align);
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void kaz_host_alloc_error(uint64_t size, uint64_t align); /* must not return */

#ifdef __cplusplus
}
#endif

#endif
