// Region allocator: segments are carved from 8192-byte blocks and released
// only with the whole pool.  Standard blocks go back to a process-wide free
// list so per-song pools do not return to the heap between songs.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t MIN_MBLOCK_SIZE = 8192;

struct MemBlock {
    uint32_t capacity;
    uint32_t used;
    MemBlock *next;
    alignas(8) char payload[];  // capacity bytes follow the fields
};

struct MemBlockPool {
    MemBlock *first;
    long allocated_size;
};

void init_mblock(MemBlockPool *pool);
void *new_segment(MemBlockPool *pool, size_t nbytes);
void reuse_mblock(MemBlockPool *pool);
char *strdup_mblock(MemBlockPool *pool, const char *str);
int free_global_mblock(void);

// Process-wide scratch pool; each user empties it with reuse_mblock.
extern MemBlockPool tmpbuffer;
