/*
 * Carves segments from the front block of a pool and puts another block in front when the request
 * does not fit; space left in older blocks is not used again. Emptying a pool sends standard
 * blocks to the shared free list, where later requests of any pool find them, and gives larger
 * ones back to the heap.
 */
#include "support/mblock.h"

#include <cstdlib>
#include <cstring>

#include "support/memory.h"

MemBlockPool tmpbuffer;
static MemBlock *free_mblock_list = nullptr;

void init_mblock(MemBlockPool *pool) {
    pool->first = nullptr;
    pool->allocated_size = 0;
}

static MemBlock *new_mblock_node(size_t n) {
    MemBlock *p;
    if (n > MIN_MBLOCK_SIZE) {
        p = static_cast<MemBlock *>(safe_malloc(sizeof(MemBlock) + n));
        p->capacity = static_cast<uint32_t>(n);
    } else if (free_mblock_list != nullptr) {
        p = free_mblock_list;
        free_mblock_list = p->next;
    } else {
        p = static_cast<MemBlock *>(safe_malloc(sizeof(MemBlock) + MIN_MBLOCK_SIZE));
        p->capacity = MIN_MBLOCK_SIZE;
    }
    p->used = 0;
    p->next = nullptr;
    return p;
}

static bool enough_block_memory(const MemBlockPool *pool, size_t r) {
    const MemBlock *b = pool->first;
    if (b == nullptr) return false;
    // The first test keeps the unsigned subtraction from wrapping, which would let a request
    // larger than the block pass.
    return r <= b->capacity && b->used <= b->capacity - r;
}

void *new_segment(MemBlockPool *pool, size_t nbytes) {
    // Rounds up to a multiple of 8 so that the next segment stays aligned: 13 + 7 = 20 is masked
    // to 16.
    size_t r = (nbytes + 7) & ~static_cast<size_t>(7);
    if (r < nbytes) safe_malloc(SIZE_MAX);  // wrapped: certainly too large
    if (!enough_block_memory(pool, r)) {
        // Requests past the block-size field cannot be represented.
        if (r > UINT32_MAX) safe_malloc(r);
        MemBlock *b = new_mblock_node(r);
        b->next = pool->first;
        pool->first = b;
        pool->allocated_size += b->capacity;
    }
    MemBlock *b = pool->first;
    void *addr = b->payload + b->used;
    b->used += static_cast<uint32_t>(r);
    return addr;
}

static void reuse_mblock1(MemBlock *p) {
    // Only blocks of exactly the standard size may enter the list, because new_mblock_node takes
    // its head without checking capacity.
    if (p->capacity > MIN_MBLOCK_SIZE) {
        free(p);
    } else {
        p->next = free_mblock_list;
        free_mblock_list = p;
    }
}

void reuse_mblock(MemBlockPool *pool) {
    MemBlock *p = pool->first;
    while (p != nullptr) {
        // The link must be read first, as the call frees the block or overwrites its next.
        MemBlock *next = p->next;
        reuse_mblock1(p);
        p = next;
    }
    init_mblock(pool);
}

char *strdup_mblock(MemBlockPool *pool, const char *str) {
    size_t len = strlen(str);
    char *p = static_cast<char *>(new_segment(pool, len + 1));
    memcpy(p, str, len + 1);
    return p;
}

int free_global_mblock(void) {
    int cnt = 0;
    while (free_mblock_list != nullptr) {
        MemBlock *p = free_mblock_list;
        free_mblock_list = p->next;
        free(p);
        cnt++;
    }
    return cnt;
}
