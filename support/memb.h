// Append-only byte store of 8192-byte nodes on a pool of its own, with one
// read position.  Grows without copying what it holds.
#pragma once
#include <cstdint>

#include "support/mblock.h"

constexpr int MEMBASESIZE = 8176;  // data bytes of one node

struct MemChainNode {
    MemChainNode *next;
    int32_t size, pos;
    char base[MEMBASESIZE];
};

struct MemChainBuffer {
    MemChainNode *head, *tail, *cur;
    long total_size;
    MemBlockPool pool;
};

void init_memb(MemChainBuffer *b);
void delete_memb(MemChainBuffer *b);
void rewind_memb(MemChainBuffer *b);
void push_memb(MemChainBuffer *b, const char *buff, long buff_size);
long read_memb(MemChainBuffer *b, char *buff, long buff_size);
long skip_read_memb(MemChainBuffer *b, long size);
