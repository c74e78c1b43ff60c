/*
 * Pushes fill the tail node and chain a new one when it is full, while reads advance cur through
 * the chain and the pos of each node. init_memb must run before anything else; delete_memb gives
 * the nodes back through the pool and leaves an empty buffer that can be filled again.
 */
#include "support/memb.h"

#include <algorithm>
#include <cstring>

static_assert(sizeof(MemChainNode) <= 8192, "a node is one standard segment");

void init_memb(MemChainBuffer *b) {
    b->head = b->tail = b->cur = nullptr;
    b->total_size = 0;
    init_mblock(&b->pool);
}

void delete_memb(MemChainBuffer *b) {
    reuse_mblock(&b->pool);
    init_memb(b);
}

void rewind_memb(MemChainBuffer *b) {
    if (b->head != nullptr) {
        b->cur = b->head;
        // Resetting the head is enough, since walk_memb zeroes the pos of each later node on
        // entering it.
        b->cur->pos = 0;
    }
}

static MemChainNode *new_node(MemChainBuffer *b) {
    auto *p = static_cast<MemChainNode *>(new_segment(&b->pool, 8192));
    p->next = nullptr;
    p->size = p->pos = 0;
    return p;
}

void push_memb(MemChainBuffer *b, const char *buff, long buff_size) {
    if (buff_size <= 0) return;
    b->total_size += buff_size;
    if (b->head == nullptr) b->head = b->tail = b->cur = new_node(b);
    while (buff_size > 0) {
        // A full tail is replaced only when more bytes wait, so a push that exactly fills it
        // leaves no empty node behind.
        if (b->tail->size == MEMBASESIZE) {
            MemChainNode *p = new_node(b);
            b->tail->next = p;
            b->tail = p;
        }
        long n = std::min<long>(MEMBASESIZE - b->tail->size, buff_size);
        memcpy(b->tail->base + b->tail->size, buff, static_cast<size_t>(n));
        b->tail->size += static_cast<int32_t>(n);
        buff += n;
        buff_size -= n;
    }
}

// Copies (or with buff NULL only skips) up to n bytes from the read position.
static long walk_memb(MemChainBuffer *b, char *buff, long n) {
    if (b->head == nullptr || n <= 0) return 0;
    if (b->cur == nullptr) rewind_memb(b);
    if (b->cur->next == nullptr && b->cur->pos == b->cur->size) return 0;
    long total = 0;
    while (total < n) {
        MemChainNode *p = b->cur;
        if (p->pos == p->size) {
            // At the end cur stays on the last node, so bytes pushed later are found by the next
            // read.
            if (p->next == nullptr) break;
            b->cur = p->next;
            b->cur->pos = 0;
            continue;
        }
        // With 76 bytes left in this node, a request for 100 takes 76 here and 24 from the next.
        long c = std::min<long>(p->size - p->pos, n - total);
        if (buff) memcpy(buff + total, p->base + p->pos, static_cast<size_t>(c));
        p->pos += static_cast<int32_t>(c);
        total += c;
    }
    return total;
}

long read_memb(MemChainBuffer *b, char *buff, long buff_size) { return walk_memb(b, buff, buff_size); }

long skip_read_memb(MemChainBuffer *b, long size) { return walk_memb(b, nullptr, size); }
