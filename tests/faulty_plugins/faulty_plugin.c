/* A plug-in with the real exports whose entry_point misbehaves in the way its FAULT_* macro
 * selects. Where a fault takes a number (the exit code, the block size), it comes as the
 * hyperparameter text. Unmetered: these stand in for plug-ins the host cannot trust. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "test_plugin.h"

#if defined(FAULT_SEGFAULT)
/* Both exports fault: `kaz help` must survive this one too. */
KAZ_TEST_PLUGIN_GLOBALS

static void fault_segment(void) {
    /* A sanitizer runtime in the host would turn the fault into a report and exit code. */
    signal(SIGSEGV, SIG_DFL);
    volatile uintptr_t address = 16;
    *(volatile int*)address = 1;
}

EXPORT void help(void) { fault_segment(); }
#else
KAZ_TEST_PLUGIN_EXPORTS("A faulty plug-in.")
#endif

#if defined(FAULT_EXIT) || defined(FAULT_HOG) || defined(FAULT_NAP)
/* The text as a number, its storage released as the boundary asks. */
static long take_number(KazOwnedText* text) {
    char digits[32] = {0};
    if (text != NULL) {
        memcpy(digits, text->ptr, text->len < sizeof digits - 1 ? text->len : sizeof digits - 1);
        if (text->capacity != 0) kaz_host_dealloc(text->ptr, text->capacity, 1);
    }
    return strtol(digits, NULL, 10);
}
#endif

#if defined(FAULT_CHATTER) || defined(FAULT_NAP)
/* Reports item 0, as a plug-in that finished would. */
static KazError* report_item_0(const KazSaveSolution* save) {
    uint64_t item = 0;
    KazSolution solution = {&item, 1};
    KazError* ignored = save->call(save->context, &solution);
    if (ignored != NULL) kaz_host_dealloc(ignored, kaz_error_size(ignored->len), KAZ_ERROR_ALIGN);
    return NULL;
}
#endif

EXPORT KazError* entry_point(const KazChallenge* challenge, const KazSaveSolution* save,
                             KazOwnedText* hyperparameters) {
#if !defined(FAULT_INVALID)
    (void)challenge;
#endif
#if defined(FAULT_SEGFAULT)
    (void)save;
    (void)hyperparameters;
    fault_segment();
    return NULL;
#elif defined(FAULT_ABORT)
    (void)save;
    (void)hyperparameters;
    fputs("faulty plug-in: giving up\n", stderr);
    abort();
#elif defined(FAULT_SPIN)
    /* Never returns and never commits: only a deadline stops it. */
    (void)save;
    (void)hyperparameters;
    for (volatile uint64_t i = 0;; ++i) {
    }
#elif defined(FAULT_CHATTER)
    /* Stray output that looks like the host's own, one byte that is not UTF-8, partly
     * buffered and partly written straight to the descriptor; then a normal finish. */
    (void)hyperparameters;
    printf("{\"status\": \"forged\"}\n");
    fflush(stdout);
    static const char raw[] = "raw \xff line\n";
    if (write(STDOUT_FILENO, raw, sizeof raw - 1) < 0) abort();
    printf("buffered, no line feed");
    return report_item_0(save);
#elif defined(FAULT_FLOOD)
    /* Writes to standard output until stopped. */
    (void)save;
    (void)hyperparameters;
    static const char line[] = "flood flood flood flood flood flood flood flood flood flood\n";
    for (;;)
        if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) abort();
#elif defined(FAULT_EXIT)
    (void)save;
    exit((int)take_number(hyperparameters));
#elif defined(FAULT_HOG)
    /* Takes blocks of the given size until refused, then calls the allocation-failure
     * function as the runtime's containers do. First it holds a block of 6000 bytes and
     * releases it naming 1 byte: the host must count the release in full all the same. */
    (void)save;
    uint64_t size = (uint64_t)take_number(hyperparameters);
    void* first = kaz_host_alloc(6000, 8);
    if (first == NULL) kaz_host_alloc_error(6000, 8);
    kaz_host_dealloc(first, 1, 8);
    for (;;)
        if (kaz_host_alloc(size, 8) == NULL) kaz_host_alloc_error(size, 8);
#elif defined(FAULT_NAP)
    /* Busy for the given number of milliseconds of wall time, then done: slow, not stuck. */
    long milliseconds = take_number(hyperparameters);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do clock_gettime(CLOCK_MONOTONIC, &now);
    while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 <
           milliseconds);
    return report_item_0(save);
#elif defined(FAULT_INVALID)
    /* Reports an item that is not in the challenge. */
    (void)hyperparameters;
    uint64_t item = challenge->num_items;
    KazSolution solution = {&item, 1};
    KazError* ignored = save->call(save->context, &solution);
    if (ignored != NULL) kaz_host_dealloc(ignored, kaz_error_size(ignored->len), KAZ_ERROR_ALIGN);
    return NULL;
#else
#error "define one FAULT_* macro"
#endif
}
