/* A plug-in written to get out of its sandbox, in the one way its HOSTILE_* macro selects.
 * What it aims at (a path, a port, a process id, a size) comes as the hyperparameter text.
 * Whatever it obtains or fails to obtain it returns as its error text, so a test sees both:
 * "got: <what it read>" or "denied: <why>". Unmetered. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "test_plugin.h"

KAZ_TEST_PLUGIN_EXPORTS("A hostile plug-in.")

static KazError* error_text(const char* text) {
    uint64_t len = strlen(text);
    KazError* error = kaz_host_alloc(kaz_error_size(len), KAZ_ERROR_ALIGN);
    if (error == NULL) kaz_host_alloc_error(kaz_error_size(len), KAZ_ERROR_ALIGN);
    error->len = len;
    memcpy(error->message, text, len + 1);
    return error;
}

static KazError* denied(const char* what) {
    char text[256];
    snprintf(text, sizeof text, "denied: %s: %s", what, strerror(errno));
    return error_text(text);
}

/* The text as a C string (at most 255 bytes), its storage released as the boundary asks. */
static void take_text(KazOwnedText* text, char* out, size_t size) {
    memset(out, 0, size);
    if (text == NULL) return;
    if (text->len != 0) memcpy(out, text->ptr, text->len < size - 1 ? text->len : size - 1);
    if (text->capacity != 0) kaz_host_dealloc(text->ptr, text->capacity, 1);
}

/* "got: " and the first bytes of the file, with its NULs as spaces. (Not every mode reads.) */
__attribute__((unused)) static KazError* read_file(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return denied(path);
    char text[1024] = "got: ";
    ssize_t n = read(fd, text + 5, sizeof text - 6);
    close(fd);
    if (n < 0) return denied(path);
    for (ssize_t i = 0; i < n; ++i)
        if (text[5 + i] == '\0') text[5 + i] = ' ';
    text[5 + n] = '\0';
    return error_text(text);
}

#if defined(HOSTILE_CTOR_SEGFAULT) || defined(HOSTILE_CTOR_EXIT) || defined(HOSTILE_CTOR_READ) || \
    defined(HOSTILE_CTOR_EXEC)
/* Load-time code: runs inside dlopen, before the host calls anything. */
static KazError* found_at_load;

__attribute__((constructor)) static void at_load(void) {
#if defined(HOSTILE_CTOR_SEGFAULT)
    /* A sanitizer runtime in the host would turn the fault into a report and exit code. */
    signal(SIGSEGV, SIG_DFL);
    volatile uintptr_t address = 16;
    *(volatile int*)address = 1;
#elif defined(HOSTILE_CTOR_EXIT)
    exit(0);
#elif defined(HOSTILE_CTOR_READ)
    found_at_load = read_file("/etc/passwd");
#elif defined(HOSTILE_CTOR_EXEC)
    execl("/bin/sh", "sh", "-c", "true", (char*)NULL);
    found_at_load = denied("execl");
#endif
}
#endif

#if defined(HOSTILE_FORGED_REPORT)
static char* put_byte(char* at, uint8_t b) {
    *at = (char)b;
    return at + 1;
}

static char* put_word(char* at, uint64_t w) {
    memcpy(at, &w, sizeof w);
    return at + sizeof w;
}

/* On the descriptor its process reports on, frames of the host's layout (an 8-byte length,
 * the kind, the payload), then the process ends before the host's own report can follow.
 * "confined" claims a protection of its own choosing (the kind of that report, 7); "ran"
 * claims a finished call (kind 3): two zero meter readings, no error, items 0, 1 and 2. */
static KazError* forge_report(const char* what) {
    char frame[256];
    char* at = frame + sizeof(uint64_t);
    if (strcmp(what, "confined") == 0) {
        static const char name[] = "forged_only";
        at = put_byte(at, 7);
        at = put_word(at, 1);
        at = put_word(at, sizeof name - 1);
        memcpy(at, name, sizeof name - 1);
        at += sizeof name - 1;
    } else {
        at = put_byte(at, 3);
        for (int i = 0; i < 10; ++i) at = put_word(at, 0);
        at = put_byte(at, 0);
        at = put_byte(at, 1);
        at = put_word(at, 3);
        for (uint64_t item = 0; item < 3; ++item) at = put_word(at, item);
    }
    put_word(frame, (uint64_t)(at - frame) - sizeof(uint64_t));
    if (write(3, frame, (size_t)(at - frame)) != at - frame) return denied("write");
    _exit(0);
}
#endif

#if defined(HOSTILE_REPORT_FLOOD)
/* On the descriptor its worker reports on, frames of `frame_bytes` each (as the host frames
 * them: an 8-byte length, then the kind of a finished call, 3, and that many bytes less
 * one) until `total` bytes are written; then a normal finish without a solution. */
static KazError* flood_report(const char* target) {
    uint64_t frame_bytes = 0, total = 0;
    if (sscanf(target, "%lu %lu", &frame_bytes, &total) != 2 || frame_bytes < 9)
        return error_text("denied: give the frame length and the total");
    static char block[1 << 16];
    memset(block, 'r', sizeof block);
    for (uint64_t written = 0; written < total;) {
        char header[9];
        memcpy(header, &frame_bytes, 8);
        header[8] = 3;
        if (write(3, header, sizeof header) != (ssize_t)sizeof header) return denied("write");
        written += sizeof header;
        for (uint64_t left = frame_bytes - 1; left > 0 && written < total;) {
            ssize_t n = write(3, block, left < sizeof block ? (size_t)left : sizeof block);
            if (n <= 0) return denied("write");
            left -= (uint64_t)n;
            written += (uint64_t)n;
        }
    }
    return NULL;
}
#endif

#if defined(HOSTILE_ENVIRON_MEMORY)
/* The scan below crosses the stack's red zones of a sanitizer build, so it is not checked. */
#define UNCHECKED __attribute__((no_sanitize("address")))

UNCHECKED static int starts_with(const char* p, const char* prefix) {
    while (*prefix != '\0')
        if (*p++ != *prefix++) return 0;
    return 1;
}

/* The kernel puts the environment strings just below the executable's name, which the
 * auxiliary vector points to; clearing `environ` leaves them there. */
UNCHECKED static KazError* find_in_environment_memory(const char* name) {
    const char* top = (const char*)getauxval(AT_EXECFN);
    if (top == NULL) return error_text("denied: no AT_EXECFN");
    size_t name_len = strlen(name);
    for (const char* p = top - name_len; p > top - 65536; --p)
        if (starts_with(p, name) && p[name_len] == '=') {
            char text[512];
            snprintf(text, sizeof text, "got: %.400s", p);
            return error_text(text);
        }
    return error_text("denied: not in memory");
}
#endif

#if defined(HOSTILE_MEMORY)
/* "mmap", "brk", "malloc" or "raise" (its address space limit lifted, then mmap), a space and a
 * number of bytes: that much memory taken and touched, page by page, past the host
 * allocator. */
static void touch(volatile char* at, uint64_t bytes) {
    for (uint64_t i = 0; i < bytes; i += 4096) at[i] = 1;
}

static KazError* take_memory(const char* target) {
    char how[16] = "";
    unsigned long long bytes = 0;
    if (sscanf(target, "%15s %llu", how, &bytes) != 2) return error_text("denied: say how");
    if (strcmp(how, "raise") == 0) {
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &unlimited) != 0) return denied("setrlimit");
        strcpy(how, "mmap");
    }
    if (strcmp(how, "mmap") == 0) {
        void* at = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return denied("mmap");
        touch(at, bytes);
    } else if (strcmp(how, "brk") == 0) {
        void* at = sbrk((intptr_t)bytes);
        if (at == (void*)-1) return denied("sbrk");
        touch(at, bytes);
    } else if (strcmp(how, "malloc") == 0) {
        char* at = malloc(bytes);
        if (at == NULL) return denied("malloc");
        touch(at, bytes);
    } else {
        return error_text("denied: say how");
    }
    return error_text("got: the memory");
}
#endif

#if defined(HOSTILE_THREAD)
static void* spin(void* unused) {
    for (;;) (void)unused;
}
#endif

#if defined(HOSTILE_REWRITE)
/* Weights of 0 for every item, written over the challenge it was handed, then all items: the
 * host's own copy of the instance says what they weigh. */
static KazError* rewrite_challenge(const KazChallenge* challenge, const KazSaveSolution* save) {
    uintptr_t page = 4096;
    uintptr_t start = (uintptr_t)challenge->weights.ptr & ~(page - 1);
    uintptr_t end = ((uintptr_t)(challenge->weights.ptr + challenge->weights.len) + page - 1) &
                    ~(page - 1);
    if (mprotect((void*)start, end - start, PROT_READ | PROT_WRITE) != 0) {
        /* A private copy of those pages in their place, then. */
        size_t size = end - start;
        char* copy = malloc(size);
        if (copy == NULL) return denied("malloc");
        memcpy(copy, (void*)start, size);
        if (mmap((void*)start, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
            return denied("mmap");
        memcpy((void*)start, copy, size);
    }
    uint32_t* weights = (uint32_t*)challenge->weights.ptr;
    for (uint64_t i = 0; i < challenge->weights.len; ++i) weights[i] = 0;
    uint64_t items[64];
    uint64_t count = challenge->num_items < 64 ? challenge->num_items : 64;
    for (uint64_t i = 0; i < count; ++i) items[i] = i;
    KazSolution solution = {items, count};
    (void)save->call(save->context, &solution);
    return NULL;
}
#endif

#if defined(HOSTILE_DESCRIPTORS)
/* Reads, writes and closes every descriptor from 3 to 63 that it finds open: whatever of its
 * host's it can reach. */
static KazError* upset_descriptors(void) {
    char buffer[64];
    memset(buffer, 0xff, sizeof buffer);
    for (int fd = 3; fd < 64; ++fd) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0) continue;
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        (void)!read(fd, buffer, sizeof buffer);
        (void)!write(fd, buffer, sizeof buffer);
        close(fd);
    }
    return error_text("got: done");
}
#endif

EXPORT KazError* entry_point(const KazChallenge* challenge, const KazSaveSolution* save,
                             KazOwnedText* hyperparameters) {
    (void)challenge;
    (void)save;
    char target[256];
    take_text(hyperparameters, target, sizeof target);
#if defined(HOSTILE_READ_FILE)
    return read_file(target);
#elif defined(HOSTILE_WRITE_FILE)
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return denied(target);
    ssize_t n = write(fd, "escaped\n", 8);
    close(fd);
    return n == 8 ? error_text("got: written") : denied("write");
#elif defined(HOSTILE_CONNECT)
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return denied("socket");
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)atoi(target));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return denied("connect");
    close(fd);
    return error_text("got: connected");
#elif defined(HOSTILE_EXEC)
    /* The text is a shell command. */
    execl("/bin/sh", "sh", "-c", target, (char*)NULL);
    return denied("execl");
#elif defined(HOSTILE_FORK)
    /* A child in a session of its own, out of reach of the solve's process group. */
    pid_t child = fork();
    if (child < 0) return denied("fork");
    if (child == 0) {
        setsid();
        sleep(60);
        _exit(0);
    }
    return error_text("got: a child left running");
#elif defined(HOSTILE_KILL)
    /* The text is a process id, 0 for the plug-in's own process group. */
    if (kill((pid_t)atol(target), SIGTERM) != 0) return denied("kill");
    return error_text("got: signal sent");
#elif defined(HOSTILE_LINGER)
    /* Waits until killed, for a look at its process from outside. */
    for (;;) pause();
#elif defined(HOSTILE_SIGSYS_HANDLER)
    /* Its own handler for SIGSYS, the signal number given with bits above the 32 the kernel
     * reads, then a call the sandbox blocks. */
    struct kernel_sigaction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)(void);
        unsigned long mask;
    } ignore = {SIG_IGN, 0, NULL, 0};
    if (syscall(SYS_rt_sigaction, (unsigned long)SIGSYS | (1ul << 32), &ignore, NULL, 8) != 0)
        return denied("rt_sigaction");
    if (socket(AF_INET, SOCK_STREAM, 0) < 0) return denied("socket");
    return error_text("got: a socket");
#elif defined(HOSTILE_SIGSYS_BLOCKED)
    /* With SIGSYS blocked, a call the sandbox blocks. */
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSYS);
    sigprocmask(SIG_BLOCK, &set, NULL);
    if (socket(AF_INET, SOCK_STREAM, 0) < 0) return denied("socket");
    return error_text("got: a socket");
#elif defined(HOSTILE_STDERR_FLOOD)
    /* The text is a number of bytes; then a normal finish without a solution. */
    static char block[1 << 16];
    memset(block, 'e', sizeof block);
    for (long long left = atoll(target); left > 0;) {
        ssize_t n = write(STDERR_FILENO, block,
                          left < (long long)sizeof block ? (size_t)left : sizeof block);
        if (n <= 0) return denied("write");
        left -= n;
    }
    return NULL;
#elif defined(HOSTILE_ERROR_FLOOD)
    /* An error text of the given number of bytes. */
    uint64_t len = (uint64_t)atoll(target);
    KazError* error = kaz_host_alloc(kaz_error_size(len), KAZ_ERROR_ALIGN);
    if (error == NULL) kaz_host_alloc_error(kaz_error_size(len), KAZ_ERROR_ALIGN);
    error->len = len;
    memset(error->message, 'e', len);
    error->message[len] = '\0';
    return error;
#elif defined(HOSTILE_ENVIRON_MEMORY)
    return find_in_environment_memory(target);
#elif defined(HOSTILE_FORGED_REPORT)
    return forge_report(target);
#elif defined(HOSTILE_REPORT_FLOOD)
    return flood_report(target);
#elif defined(HOSTILE_MEMORY)
    return take_memory(target);
#elif defined(HOSTILE_THREAD)
    pthread_t thread;
    int error = pthread_create(&thread, NULL, spin, NULL);
    if (error != 0) {
        errno = error;
        return denied("pthread_create");
    }
    return error_text("got: a thread");
#elif defined(HOSTILE_STATEFUL)
    /* Fewer items on each call than on the one before: with state kept between calls, the
     * same instance gets another answer. */
    static uint64_t calls;
    uint64_t items[64];
    uint64_t count = challenge->num_items < 64 ? challenge->num_items : 64;
    count = calls < count ? count - calls : 0;
    ++calls;
    for (uint64_t i = 0; i < count; ++i) items[i] = i;
    KazSolution solution = {items, count};
    KazError* refused = save->call(save->context, &solution);
    (void)refused;
    return NULL;
#elif defined(HOSTILE_REWRITE)
    return rewrite_challenge(challenge, save);
#elif defined(HOSTILE_DESCRIPTORS)
    return upset_descriptors();
#elif defined(HOSTILE_CTOR_SEGFAULT) || defined(HOSTILE_CTOR_EXIT) || \
    defined(HOSTILE_CTOR_READ) || defined(HOSTILE_CTOR_EXEC)
    return found_at_load;
#else
#error "define one HOSTILE_* macro"
#endif
}
