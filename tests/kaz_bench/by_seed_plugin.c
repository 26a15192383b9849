/* A stand-in plug-in whose behaviour is chosen by the first byte of the instance's seed
 * (index i of a batch from the all-zero first seed has i there), modulo 8:
 *   0, 1  solves: reports item 0, after updating the five globals the way metered code does,
 *         so that the results depend on the globals it started from; writes a line naming its
 *         seed to standard output and one to standard error, and in mode 1 also 70000 bytes
 *         more to standard output, more than a pipe holds
 *   2     crashes (SIGSEGV)
 *   3     runs out of fuel: prints the signature line and exits with 87
 *   4     spins until killed
 *   5     solves but keeps a block of the host allocator
 *   6     solves but leaves its own count of current usage above where it started
 *   7     asks for memory the host cannot give (the allocation-failure function)
 * With the hyperparameter text "pid" it writes its process id to standard error first. Its
 * signature starts from a seed of its own, as the real plug-in's does. Unmetered. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "test_plugin.h"

EXPORT int64_t __fuel_remaining = 10000;
EXPORT uint64_t __runtime_signature = 0x5eed5eed5eed5eedull;
EXPORT int64_t __curr_memory_usage = 0;
EXPORT int64_t __max_memory_usage = 0;
EXPORT uint64_t __total_memory_usage = 0;

EXPORT void help(void) { puts("A plug-in that does what the seed says."); }

/* An allocation as the metered front end counts it: the high-water mark takes the usage
 * before the addition. */
static void* counted_alloc(uint64_t size) {
    int64_t before = __curr_memory_usage;
    __curr_memory_usage += (int64_t)size;
    __total_memory_usage += size;
    if (before > __max_memory_usage) __max_memory_usage = before;
    return kaz_host_alloc(size, 8);
}

static void counted_release(void* block, uint64_t size) {
    __curr_memory_usage -= (int64_t)size;
    kaz_host_dealloc(block, size, 8);
}

/* Releases the text's storage and tells whether it says "pid". */
static int take_text(KazOwnedText* text) {
    if (text == NULL) return 0;
    int pid = text->len == 3 && memcmp(text->ptr, "pid", 3) == 0;
    __curr_memory_usage -= (int64_t)text->capacity;
    if (text->capacity != 0) kaz_host_dealloc(text->ptr, text->capacity, 1);
    return pid;
}

static KazError* report_item_0(const KazSaveSolution* save) {
    uint64_t item = 0;
    KazSolution solution = {&item, 1};
    KazError* ignored = save->call(save->context, &solution);
    if (ignored != NULL) kaz_host_dealloc(ignored, kaz_error_size(ignored->len), KAZ_ERROR_ALIGN);
    return NULL;
}

EXPORT KazError* entry_point(const KazChallenge* challenge, const KazSaveSolution* save,
                             KazOwnedText* hyperparameters) {
    if (take_text(hyperparameters)) fprintf(stderr, "pid %ld\n", (long)getpid());
    unsigned mode = challenge->seed[0] % 8;
    /* Work that depends on where the globals stand: a signature that folds in its old value,
     * a budget that runs down, a high-water mark that only rises. */
    __runtime_signature = (__runtime_signature ^ (0x9e3779b97f4a7c15ull * (challenge->seed[0] + 1u))) * 3;
    __fuel_remaining -= 1000 + challenge->seed[0];
    void* scratch = counted_alloc(64 + challenge->seed[0]);
    void* more = counted_alloc(32);
    counted_release(more, 32);
    counted_release(scratch, 64 + challenge->seed[0]);
    switch (mode) {
        case 0:
        case 1:
            printf("instance %u says hello\n", (unsigned)challenge->seed[0]);
            fprintf(stderr, "instance %u complains\n", (unsigned)challenge->seed[0]);
            if (mode == 1) {
                char block[7000];
                memset(block, 'a' + challenge->seed[0] % 26, sizeof block);
                for (int i = 0; i < 10; ++i)
                    if (write(STDOUT_FILENO, block, sizeof block) != (ssize_t)sizeof block) abort();
            }
            break;
        case 2:
            signal(SIGSEGV, SIG_DFL);
            raise(SIGSEGV);
            break;
        case 3:
            printf("\nRuntime signature: %lu\n", (unsigned long)__runtime_signature);
            exit(KAZ_OUT_OF_FUEL_EXIT_CODE);
        case 4:
            for (;;) pause();
        case 5:
            counted_alloc(24);
            break;
        case 6:
            __curr_memory_usage += 16;
            break;
        case 7:
            kaz_host_alloc_error(1u << 20, 8);
    }
    return report_item_0(save);
}
