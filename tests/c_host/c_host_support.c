/* Gives the plug-in its host allocator and loads the plug-in for the tests. Each new block is
   entered in a fixed table, and each release or resize looks its entry up again, counting a
   mismatch instead of stopping. The tests then read live_blocks for leaks and bad_releases for
   wrong releases. */
#define _POSIX_C_SOURCE 200809L

#include "c_host_support.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

int failures = 0;

#define MAX_BLOCKS 4096
/* A null ptr marks a free slot; static storage starts zeroed, so every slot begins free. */
static struct Block {
    void* ptr;
    uint64_t size;
    uint64_t align;
} blocks[MAX_BLOCKS];
int live_blocks = 0;
int bad_releases = 0;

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

/* A wrong size or alignment is counted but the slot is still freed, so live_blocks stays right; a
   pointer not in the table is counted too. */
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
    /* posix_memalign refuses alignments below a pointer's size, so small ones are raised. The
       table keeps the requested value, which is what the release must repeat. */
    uint64_t a = align < sizeof(void*) ? sizeof(void*) : align;
    void* p = NULL;
    /* A request for zero bytes takes one, since posix_memalign may otherwise return null, the mark
       of a free slot. */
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

/* Always moves to a new block, even when shrinking. If that allocation fails, the old block stays
   valid and in the table. */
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


int load_plugin(const char* path, struct Plugin* plugin) {
    /* RTLD_NOW resolves the plug-in's undefined symbols here, so a missing function fails the load
       and not a later call. */
    plugin->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 0;
    }
    /* The POSIX way to take a function pointer from dlsym in ISO C. */
    *(void**)(&plugin->entry_point) = dlsym(plugin->handle, KAZ_ENTRY_POINT_SYMBOL);
    *(void**)(&plugin->help) = dlsym(plugin->handle, KAZ_HELP_SYMBOL);
    plugin->fuel = (int64_t*)dlsym(plugin->handle, KAZ_FUEL_REMAINING_SYMBOL);
    plugin->current_memory = (int64_t*)dlsym(plugin->handle, KAZ_CURR_MEMORY_SYMBOL);
    if (plugin->entry_point == NULL || plugin->help == NULL || plugin->fuel == NULL ||
        plugin->current_memory == NULL) {
        fprintf(stderr, "%s lacks an export of the plug-in boundary\n", path);
        return 0;
    }
    return 1;
}
