// Raw deflate compressor (RFC 1951), levels 1 to 9.  The handler pulls its
// input through the read function and the caller pulls compressed output
// with zip_deflate; output is produced in steps of about one 16 KB queue
// node, so small reads cost no extra compression work.
//
// Matching uses hash chains over a 64 KB window that slides by 32 KB;
// levels 1 to 3 take each match at once, 4 to 9 defer a match by one byte
// in case a longer one follows.  Blocks end when the symbol buffers fill or
// when a block of poorly matching data is better cut early.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streams/deflate.h"
#include "support/memory.h"

namespace {

// Turns input into deflate blocks, keeping its state in the handler so that work can stop and
// resume between symbols. The matching loops find repeats in the window through the hash chains
// and pass literals and matches to ct_tally, which buffers and counts them. flush_block builds
// Huffman trees from the counts, picks the block form and replays the buffers through send_bits
// into outbuf, whose full loads are queued for qcopy. The matching loops run only while that queue
// is empty, so the caller's reads set the pace.
constexpr unsigned WSIZE = 32768;
constexpr unsigned WMASK = WSIZE - 1;
constexpr unsigned kWindowSlack = 512;  // reads past the data stay in the array
constexpr unsigned HASH_BITS = 15;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
// Three shifts of 5 push a byte out of the 15-bit hash, so ins_h depends on just the last
// MIN_MATCH bytes.
constexpr unsigned H_SHIFT = 5;
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
// A longest match plus the bytes hashed after it: 258 + 3 + 1 = 262. MAX_DIST, 32506, leaves the
// same margin, so a window slide does not drop bytes that a match may still reach.
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;
constexpr unsigned TOO_FAR = 4096;
// Position 0 doubles as the end of a hash chain, so a string starting at window index 0 is never
// offered as a match.
constexpr unsigned NIL = 0;

constexpr unsigned LIT_BUFSIZE = 0x8000;
constexpr unsigned DIST_BUFSIZE = 0x8000;
constexpr unsigned INBUF_EXTRA = 64;
constexpr unsigned OUTBUFSIZ = 16384;

constexpr int MAX_BITS = 15;
constexpr int MAX_BL_BITS = 7;
constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int L_CODES = LITERALS + 1 + LENGTH_CODES;
constexpr int D_CODES = 30;
constexpr int BL_CODES = 19;
constexpr int HEAP_SIZE = 2 * L_CODES + 1;
constexpr int REP_3_6 = 16;
constexpr int REPZ_3_10 = 17;
constexpr int REPZ_11_138 = 18;

constexpr int STORED_BLOCK = 0;
constexpr int STATIC_TREES = 1;
constexpr int DYN_TREES = 2;

const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
const uint8_t bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Config {
    uint16_t good_length, max_lazy, max_chain;
};
// Indexed by level. For levels 1 to 3 max_lazy is the longest match whose every position is put
// into the hash chains; from 4 up it is the match length at which no better one is looked for.
const Config configuration_table[10] = {
    {0, 0, 0},      {4, 4, 4},      {4, 5, 8},       {4, 6, 32},       {4, 4, 16},
    {8, 16, 32},    {8, 16, 128},   {8, 32, 256},    {32, 128, 1024},  {32, 258, 4096},
};

// A Huffman tree node: frequency and parent while building, code and
// length after.
struct TreeNode {
    uint16_t freq, code, dad, len;
};

// Lets build_tree handle the literal, distance and code-length alphabets alike: symbols from
// extra_base up may carry extra bits, and build_tree sets max_code to the highest symbol in use.
struct TreeDesc {
    TreeNode *dyn_tree;
    const TreeNode *static_tree;
    const int *extra_bits;
    int extra_base;
    int elems;
    int max_length;
    int max_code;
};

struct DeflateBuffer {
    DeflateBuffer *next;
    unsigned len, off;
    uint8_t data[OUTBUFSIZ];
};

// Emptied output nodes of every handler, reused rather than freed.
DeflateBuffer *free_queue = nullptr;

}  // namespace

struct DeflateHandler_t {
    void *user_val;
    HandlerReadFunc read_func;
    int initflag;

    DeflateBuffer *qhead, *qtail;
    uint8_t outbuf[OUTBUFSIZ];
    unsigned outcnt, outoff;
    int complete;

    uint8_t window[2 * WSIZE + kWindowSlack];

    uint16_t d_buf[DIST_BUFSIZE];
    uint8_t l_buf[LIT_BUFSIZE + INBUF_EXTRA];

    uint16_t prev[WSIZE];
    uint16_t head[HASH_SIZE];

    unsigned bi_buf;  // 16 bits used
    int bi_valid;

    // Signed, because a slide can move the start of a long block out of the window; it then goes
    // negative and the block can no longer be stored.
    long block_start;
    unsigned ins_h;
    unsigned hash_head;
    unsigned prev_match;
    // Levels 4 to 9: the byte before strstart has been passed but not tallied. The flag survives
    // between calls, so zip_deflate must settle it at the end.
    int match_available;
    unsigned match_length;
    unsigned prev_length;
    unsigned strstart;
    unsigned match_start;
    int eofile;
    unsigned lookahead;
    unsigned max_chain_length;
    unsigned max_lazy_match;
    int compr_level;
    unsigned good_match;

    TreeNode dyn_ltree[HEAP_SIZE];
    TreeNode dyn_dtree[2 * D_CODES + 1];
    TreeNode static_ltree[L_CODES + 2];
    TreeNode static_dtree[D_CODES];
    TreeNode bl_tree[2 * BL_CODES + 1];
    TreeDesc l_desc, d_desc, bl_desc;
    uint16_t bl_count[MAX_BITS + 1];
    int heap[2 * L_CODES + 1];
    int heap_len, heap_max;
    uint8_t depth[2 * L_CODES + 1];
    uint8_t length_code[MAX_MATCH - MIN_MATCH + 1];
    uint8_t dist_code[512];
    int base_length[LENGTH_CODES];
    int base_dist[D_CODES];

    // One bit per buffered symbol, lowest first: 0 for a literal in l_buf, 1 for a match whose
    // distance is the next entry of d_buf.
    uint8_t flag_buf[LIT_BUFSIZE / 8];
    unsigned last_lit, last_dist, last_flags;
    uint8_t flags, flag_bit;
    unsigned long opt_len, static_len;
};

namespace {

long default_read_func(char *buf, long size, void *) {
    return static_cast<long>(fread(buf, 1, static_cast<size_t>(size), stdin));
}

long read_input(DeflateHandler d, uint8_t *buf, unsigned size) {
    if (size == 0) return 0;
    long n = d->read_func(reinterpret_cast<char *>(buf), static_cast<long>(size), d->user_val);
    return n > static_cast<long>(size) ? static_cast<long>(size) : n;
}

// ---- output ---------------------------------------------------------

void qoutbuf(DeflateHandler d) {
    if (d->outcnt == d->outoff) {
        d->outcnt = d->outoff = 0;
        return;
    }
    DeflateBuffer *q = free_queue;
    if (q != nullptr) {
        free_queue = q->next;
    } else {
        q = static_cast<DeflateBuffer *>(safe_malloc(sizeof(DeflateBuffer)));
    }
    q->next = nullptr;
    q->len = d->outcnt - d->outoff;
    q->off = 0;
    memcpy(q->data, d->outbuf + d->outoff, q->len);
    d->outcnt = d->outoff = 0;
    if (d->qhead == nullptr) {
        d->qhead = q;
    } else {
        d->qtail->next = q;
    }
    d->qtail = q;
}

inline void put_byte(DeflateHandler d, unsigned c) {
    d->outbuf[d->outcnt++] = static_cast<uint8_t>(c);
    if (d->outcnt == OUTBUFSIZ) qoutbuf(d);
}

inline void put_short(DeflateHandler d, unsigned w) {
    put_byte(d, w & 0xFF);
    put_byte(d, (w >> 8) & 0xFF);
}

// Bits go least significant first through the 16-bit buffer.
inline void send_bits(DeflateHandler d, unsigned value, int length) {
    // With 14 bits held and a value of length 5, two bits complete the 16, the short goes out and
    // three stay, so bi_valid becomes 3. value must have no bits above length, since they would
    // mix into the next code.
    if (d->bi_valid > 16 - length) {
        d->bi_buf |= (value << d->bi_valid) & 0xFFFF;
        put_short(d, d->bi_buf);
        d->bi_buf = value >> (16 - d->bi_valid);
        d->bi_valid += length - 16;
    } else {
        d->bi_buf |= value << d->bi_valid;
        d->bi_valid += length;
    }
}

// Huffman codes are read from their top bit while send_bits starts at the lowest, so codes are
// stored reversed: 110 of length 3 becomes 011. len must be at least 1.
unsigned bi_reverse(unsigned code, int len) {
    unsigned res = 0;
    do {
        res = (res << 1) | (code & 1);
        code >>= 1;
    } while (--len > 0);
    return res;
}

void bi_windup(DeflateHandler d) {
    if (d->bi_valid > 8) {
        put_short(d, d->bi_buf);
    } else if (d->bi_valid > 0) {
        put_byte(d, d->bi_buf);
    }
    d->bi_buf = 0;
    d->bi_valid = 0;
}

// Hands out queued nodes in order, then the staging buffer.
long qcopy(DeflateHandler d, char *buf, long size) {
    long i = 0;
    while (d->qhead != nullptr && i < size) {
        DeflateBuffer *q = d->qhead;
        long n = static_cast<long>(q->len) < size - i ? static_cast<long>(q->len) : size - i;
        memcpy(buf + i, q->data + q->off, static_cast<size_t>(n));
        q->off += static_cast<unsigned>(n);
        q->len -= static_cast<unsigned>(n);
        i += n;
        if (q->len == 0) {
            d->qhead = q->next;
            q->next = free_queue;
            free_queue = q;
        }
    }
    if (d->qhead == nullptr) d->qtail = nullptr;
    // i < size here means the queue is empty. Reading the staging buffer any earlier would let
    // newer bytes overtake older ones.
    if (i < size && d->outoff < d->outcnt) {
        long left = static_cast<long>(d->outcnt - d->outoff);
        long n = left < size - i ? left : size - i;
        memcpy(buf + i, d->outbuf + d->outoff, static_cast<size_t>(n));
        d->outoff += static_cast<unsigned>(n);
        i += n;
        if (d->outoff == d->outcnt) d->outcnt = d->outoff = 0;
    }
    return i;
}

// ---- trees ----------------------------------------------------------

inline unsigned d_code(DeflateHandler d, unsigned dist) {
    // dist is the distance less 1. From 256 up each code covers whole groups of 128, so one entry
    // per group is enough: 300 looks up entry 256 + 2.
    return dist < 256 ? d->dist_code[dist] : d->dist_code[256 + (dist >> 7)];
}

void init_block(DeflateHandler d) {
    for (int n = 0; n < L_CODES; n++) d->dyn_ltree[n].freq = 0;
    for (int n = 0; n < D_CODES; n++) d->dyn_dtree[n].freq = 0;
    for (int n = 0; n < BL_CODES; n++) d->bl_tree[n].freq = 0;
    // Every block sends the end code once; counting it also keeps lcodes at 257 or more in
    // send_all_trees.
    d->dyn_ltree[END_BLOCK].freq = 1;
    d->opt_len = d->static_len = 0;
    d->last_lit = d->last_dist = d->last_flags = 0;
    d->flags = 0;
    d->flag_bit = 1;
}

// Canonical codes from the lengths counted in bl_count.
void gen_codes(DeflateHandler d, TreeNode *tree, int max_code) {
    // Lengths 2, 1, 3, 3 give next_code 0, 2 and 6 for lengths 1 to 3, hence codes 10, 0, 110 and
    // 111 before reversal. bl_count[0] must be 0 or the codes start too high.
    unsigned next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; bits++) {
        code = (code + d->bl_count[bits - 1]) << 1;
        next_code[bits] = code;
    }
    for (int n = 0; n <= max_code; n++) {
        int len = tree[n].len;
        if (len != 0) tree[n].code = static_cast<uint16_t>(bi_reverse(next_code[len]++, len));
    }
}

void ct_init(DeflateHandler d) {
    int length = 0, code;
    for (code = 0; code < LENGTH_CODES - 1; code++) {
        d->base_length[code] = length;
        for (int n = 0; n < (1 << extra_lbits[code]); n++) d->length_code[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own, overriding the last of code 27.
    d->base_length[LENGTH_CODES - 1] = MAX_MATCH - MIN_MATCH;
    d->length_code[length - 1] = static_cast<uint8_t>(code);

    int dist = 0;
    for (code = 0; code < 16; code++) {
        d->base_dist[code] = dist;
        for (int n = 0; n < (1 << extra_dbits[code]); n++) d->dist_code[dist++] = static_cast<uint8_t>(code);
    }
    dist >>= 7;
    for (; code < D_CODES; code++) {
        d->base_dist[code] = dist << 7;
        for (int n = 0; n < (1 << (extra_dbits[code] - 7)); n++) d->dist_code[256 + dist++] = static_cast<uint8_t>(code);
    }

    for (int bits = 0; bits <= MAX_BITS; bits++) d->bl_count[bits] = 0;
    // The two symbols past L_CODES are never sent, but their 8-bit lengths must be counted or the
    // canonical 9-bit codes would come out shifted.
    for (int n = 0; n < L_CODES + 2; n++) {
        int len = n < 144 ? 8 : n < 256 ? 9 : n < 280 ? 7 : 8;
        d->static_ltree[n].len = static_cast<uint16_t>(len);
        d->bl_count[len]++;
    }
    gen_codes(d, d->static_ltree, L_CODES + 1);
    for (int n = 0; n < D_CODES; n++) {
        d->static_dtree[n].len = 5;
        d->static_dtree[n].code = static_cast<uint16_t>(bi_reverse(static_cast<unsigned>(n), 5));
    }

    // The descriptors point into this handler, so it must not be moved or copied.
    d->l_desc = TreeDesc{d->dyn_ltree, d->static_ltree, extra_lbits, LITERALS + 1, L_CODES, MAX_BITS, 0};
    d->d_desc = TreeDesc{d->dyn_dtree, d->static_dtree, extra_dbits, 0, D_CODES, MAX_BITS, 0};
    d->bl_desc = TreeDesc{d->bl_tree, nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0};
    init_block(d);
}

// Heap order: lower frequency first, the shallower subtree on ties.
inline bool smaller(const DeflateHandler d, const TreeNode *tree, int n, int m) {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && d->depth[n] <= d->depth[m]);
}

void pqdownheap(DeflateHandler d, const TreeNode *tree, int k) {
    int v = d->heap[k];
    int j = k << 1;
    while (j <= d->heap_len) {
        if (j < d->heap_len && smaller(d, tree, d->heap[j + 1], d->heap[j])) j++;
        if (smaller(d, tree, v, d->heap[j])) break;
        d->heap[k] = d->heap[j];
        k = j;
        j <<= 1;
    }
    d->heap[k] = v;
}

// Code lengths from the built tree, limited to the descriptor's maximum:
// overflowing leaves move down, then lengths are handed out again from the
// longest, least frequent symbols first.  Adds the block's cost in bits.
void gen_bitlen(DeflateHandler d, TreeDesc *desc) {
    TreeNode *tree = desc->dyn_tree;
    const TreeNode *stree = desc->static_tree;
    int max_length = desc->max_length, max_code = desc->max_code;
    for (int bits = 0; bits <= MAX_BITS; bits++) d->bl_count[bits] = 0;

    // build_tree leaves the nodes from heap_max up with parents before children, so each dad has
    // its length when its children ask for it. The root starts at 0.
    tree[d->heap[d->heap_max]].len = 0;
    int overflow = 0, h;
    for (h = d->heap_max + 1; h < HEAP_SIZE; h++) {
        int n = d->heap[h];
        int bits = tree[tree[n].dad].len + 1;
        if (bits > max_length) {
            bits = max_length;
            overflow++;
        }
        tree[n].len = static_cast<uint16_t>(bits);
        if (n > max_code) continue;
        d->bl_count[bits]++;
        int xbits = n >= desc->extra_base ? desc->extra_bits[n - desc->extra_base] : 0;
        unsigned long f = tree[n].freq;
        d->opt_len += f * static_cast<unsigned long>(bits + xbits);
        if (stree != nullptr) d->static_len += f * static_cast<unsigned long>(stree[n].len + xbits);
    }
    if (overflow == 0) return;

    do {
        // Each round moves a leaf from the deepest level above the maximum one level down, where
        // it shares its place with an overflowing leaf. With a maximum of 7 and leaves at 5 but
        // none at 6, one 5 turns into two 6s and one 7 goes away.
        int bits = max_length - 1;
        while (d->bl_count[bits] == 0) bits--;
        d->bl_count[bits]--;
        d->bl_count[bits + 1] += 2;
        d->bl_count[max_length]--;
        overflow -= 2;
    } while (overflow > 0);

    h = HEAP_SIZE;
    for (int bits = max_length; bits != 0; bits--) {
        int n = d->bl_count[bits];
        while (n != 0) {
            int m = d->heap[--h];
            if (m > max_code) continue;
            if (tree[m].len != bits) {
                // The cost was added with the old length: a symbol seen 3 times going from 5 to 6
                // bits adds 3 more.
                d->opt_len += static_cast<unsigned long>((bits - static_cast<long>(tree[m].len)) *
                                                         static_cast<long>(tree[m].freq));
                tree[m].len = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

void build_tree(DeflateHandler d, TreeDesc *desc) {
    TreeNode *tree = desc->dyn_tree;
    const TreeNode *stree = desc->static_tree;
    int elems = desc->elems, max_code = -1;

    d->heap_len = 0;
    d->heap_max = HEAP_SIZE;
    for (int n = 0; n < elems; n++) {
        if (tree[n].freq != 0) {
            d->heap[++d->heap_len] = max_code = n;
            d->depth[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }
    // Every tree gets at least two codes, so each has a code to send.
    while (d->heap_len < 2) {
        int node = d->heap[++d->heap_len] = max_code < 2 ? ++max_code : 0;
        tree[node].freq = 1;
        d->depth[node] = 0;
        // The added symbol does not occur in the data. gen_bitlen will charge its count of 1 with
        // one bit, which is taken off here in advance. When no distance occurs, symbols 0 and 1
        // are both added.
        d->opt_len--;
        if (stree != nullptr) d->static_len -= stree[node].len;
    }
    desc->max_code = max_code;

    for (int n = d->heap_len / 2; n >= 1; n--) pqdownheap(d, tree, n);

    int node = elems;
    do {
        int n = d->heap[1];
        d->heap[1] = d->heap[d->heap_len--];
        pqdownheap(d, tree, 1);
        int m = d->heap[1];
        // The sorted list grows down from the top of the array while the heap shrinks at the
        // bottom. The less frequent n goes in first, so reading up from heap_max gives falling
        // frequency, root first.
        d->heap[--d->heap_max] = n;
        d->heap[--d->heap_max] = m;
        // Fits in 16 bits because ct_tally ends a block at 32767 symbols, so the root counts at
        // most 32768 with the end code.
        tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
        d->depth[node] = static_cast<uint8_t>((d->depth[n] >= d->depth[m] ? d->depth[n] : d->depth[m]) + 1);
        tree[n].dad = tree[m].dad = static_cast<uint16_t>(node);
        d->heap[1] = node++;
        pqdownheap(d, tree, 1);
    } while (d->heap_len >= 2);
    d->heap[--d->heap_max] = d->heap[1];

    gen_bitlen(d, desc);
    gen_codes(d, tree, max_code);
}

// The run-length coding of a length list, shared by counting (send false)
// and sending: repeats of a length as 16, runs of zeros as 17 or 18.
void code_length_runs(DeflateHandler d, TreeNode *tree, int max_code, bool send) {
    // For nine 8s the first seven go out as an 8 and a repeat of 6, then max_count drops to 6 and
    // the last two, below min_count, go out as plain 8s. prevlen starts at -1 so that a repeat
    // code never opens the list.
    int prevlen = -1, nextlen = tree[0].len, count = 0;
    int max_count = 7, min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    TreeNode *bl = d->bl_tree;
    auto emit = [&](int code) {
        if (send) {
            send_bits(d, bl[code].code, bl[code].len);
        } else {
            bl[code].freq++;
        }
    };
    for (int n = 0; n <= max_code; n++) {
        int curlen = nextlen;
        nextlen = n < max_code ? tree[n + 1].len : -1;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            do emit(curlen);
            while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                emit(curlen);
                count--;
            }
            emit(REP_3_6);
            if (send) send_bits(d, static_cast<unsigned>(count - 3), 2);
        } else if (count <= 10) {
            emit(REPZ_3_10);
            if (send) send_bits(d, static_cast<unsigned>(count - 3), 3);
        } else {
            emit(REPZ_11_138);
            if (send) send_bits(d, static_cast<unsigned>(count - 11), 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138, min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

int build_bl_tree(DeflateHandler d) {
    // Counting must cover the same two lists that send_all_trees sends later, or a code may be
    // needed that was given no length.
    code_length_runs(d, d->dyn_ltree, d->l_desc.max_code, false);
    code_length_runs(d, d->dyn_dtree, d->d_desc.max_code, false);
    build_tree(d, &d->bl_desc);
    int max_blindex;
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--) {
        if (d->bl_tree[bl_order[max_blindex]].len != 0) break;
    }
    // Three bits for each code length sent and 14 for the three counts, none of which gen_bitlen
    // has seen.
    d->opt_len += 3 * (static_cast<unsigned long>(max_blindex) + 1) + 5 + 5 + 4;
    return max_blindex;
}

void send_all_trees(DeflateHandler d, int lcodes, int dcodes, int blcodes) {
    send_bits(d, static_cast<unsigned>(lcodes - 257), 5);
    send_bits(d, static_cast<unsigned>(dcodes - 1), 5);
    send_bits(d, static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; rank++) send_bits(d, d->bl_tree[bl_order[rank]].len, 3);
    code_length_runs(d, d->dyn_ltree, lcodes - 1, true);
    code_length_runs(d, d->dyn_dtree, dcodes - 1, true);
}

void compress_block(DeflateHandler d, const TreeNode *ltree, const TreeNode *dtree) {
    unsigned lx = 0, dx = 0, fx = 0;
    unsigned flag = 0;
    while (lx < d->last_lit) {
        if ((lx & 7) == 0) flag = d->flag_buf[fx++];
        unsigned lc = d->l_buf[lx++];
        if ((flag & 1) == 0) {
            send_bits(d, ltree[lc].code, ltree[lc].len);
        } else {
            unsigned code = d->length_code[lc];
            send_bits(d, ltree[code + LITERALS + 1].code, ltree[code + LITERALS + 1].len);
            int extra = extra_lbits[code];
            // lc is the length less 3: for length 12 it is 9, code 8 has base 8, and the extra bit
            // sent is 1.
            if (extra != 0) send_bits(d, lc - static_cast<unsigned>(d->base_length[code]), extra);
            unsigned dist = d->d_buf[dx++];
            code = d_code(d, dist);
            send_bits(d, dtree[code].code, dtree[code].len);
            extra = extra_dbits[code];
            if (extra != 0) send_bits(d, dist - static_cast<unsigned>(d->base_dist[code]), extra);
        }
        flag >>= 1;
    }
    send_bits(d, ltree[END_BLOCK].code, ltree[END_BLOCK].len);
}

// Writes the block as stored, fixed or dynamic, whichever is shortest.
void flush_block(DeflateHandler d, int eof) {
    d->flag_buf[d->last_flags] = d->flags;
    // The literal and distance trees must exist before build_bl_tree, which codes their lengths
    // and adds that cost to opt_len.
    build_tree(d, &d->l_desc);
    build_tree(d, &d->d_desc);
    int max_blindex = build_bl_tree(d);

    // Bits to bytes, rounded up, with the 3 bits of block header: 93 bits become 103 >> 3 = 12
    // bytes.
    unsigned long opt_lenb = (d->opt_len + 3 + 7) >> 3;
    unsigned long static_lenb = (d->static_len + 3 + 7) >> 3;
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;
    unsigned long stored_len = static_cast<unsigned long>(static_cast<long>(d->strstart) - d->block_start);

    // The 4 stands for the two length fields. A negative block_start means some raw bytes have
    // left the window, so only the coded forms remain. stored_len fits in 16 bits as both ends lie
    // in the 64 KB window.
    if (d->block_start >= 0 && stored_len + 4 <= opt_lenb) {
        send_bits(d, (STORED_BLOCK << 1) + eof, 3);
        bi_windup(d);
        put_short(d, static_cast<unsigned>(stored_len));
        put_short(d, static_cast<unsigned>(~stored_len));
        const uint8_t *p = d->window + d->block_start;
        for (unsigned long i = 0; i < stored_len; i++) put_byte(d, p[i]);
    } else if (static_lenb == opt_lenb) {
        send_bits(d, (STATIC_TREES << 1) + eof, 3);
        compress_block(d, d->static_ltree, d->static_dtree);
    } else {
        send_bits(d, (DYN_TREES << 1) + eof, 3);
        send_all_trees(d, d->l_desc.max_code + 1, d->d_desc.max_code + 1, max_blindex + 1);
        compress_block(d, d->dyn_ltree, d->dyn_dtree);
    }
    init_block(d);
    if (eof) bi_windup(d);
}

// Records a literal (dist 0) or a match (lc = length - 3); true when the
// block should end here.
bool ct_tally(DeflateHandler d, unsigned dist, unsigned lc) {
    d->l_buf[d->last_lit++] = static_cast<uint8_t>(lc);
    if (dist == 0) {
        d->dyn_ltree[lc].freq++;
    } else {
        dist--;
        d->dyn_ltree[d->length_code[lc] + LITERALS + 1].freq++;
        d->dyn_dtree[d_code(d, dist)].freq++;
        d->d_buf[d->last_dist++] = static_cast<uint16_t>(dist);
        d->flags |= d->flag_bit;
    }
    d->flag_bit = static_cast<uint8_t>(d->flag_bit << 1);
    if ((d->last_lit & 7) == 0) {
        d->flag_buf[d->last_flags++] = d->flags;
        d->flags = 0;
        d->flag_bit = 1;
    }
    // Every 4096 symbols the output is estimated at 8 bits a symbol plus 5 and the extra bits per
    // distance. The block ends when under half the symbols are matches and the estimate is below
    // half the input: 4096 symbols with 1000 distances of 10 extra bits make 5971 bytes, so 11944
    // bytes of input are needed.
    if (d->compr_level > 2 && (d->last_lit & 0xFFF) == 0) {
        unsigned long out_length = static_cast<unsigned long>(d->last_lit) * 8;
        unsigned long in_length = static_cast<unsigned long>(static_cast<long>(d->strstart) - d->block_start);
        for (int dcode = 0; dcode < D_CODES; dcode++)
            out_length += d->dyn_dtree[dcode].freq * (5UL + static_cast<unsigned long>(extra_dbits[dcode]));
        out_length >>= 3;
        if (d->last_dist < d->last_lit / 2 && out_length < in_length / 2) return true;
    }
    // Stopping one short of the buffer leaves last_flags at 4095 at most, so the last store in
    // flush_block stays inside flag_buf.
    return d->last_lit == LIT_BUFSIZE - 1 || d->last_dist == DIST_BUFSIZE;
}

// ---- matching -------------------------------------------------------

inline void update_hash(unsigned &h, unsigned c) { h = ((h << H_SHIFT) ^ c) & HASH_MASK; }

// Expects ins_h to hold the two bytes at s already and adds the third, so positions must be
// inserted one after another or the hash restarted. hash_head receives the newest earlier position
// with the same hash, which may still be a different string.
inline void insert_string(DeflateHandler d, unsigned s) {
    update_hash(d->ins_h, d->window[s + MIN_MATCH - 1]);
    d->hash_head = d->head[d->ins_h];
    d->prev[s & WMASK] = static_cast<uint16_t>(d->hash_head);
    d->head[d->ins_h] = static_cast<uint16_t>(s);
}

// Bytes equal at a and b, up to MAX_MATCH, eight at a time.
inline unsigned match_run(const uint8_t *a, const uint8_t *b, unsigned from) {
    // From 2, steps of 8 end exactly at 258, so no byte past the longest match is read.
    unsigned len = from;
    while (len < MAX_MATCH) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        uint64_t diff = x ^ y;
        if (diff != 0) {
            // Relies on a little-endian load: the lowest set bit then lies in the first differing
            // byte, so a diff whose lowest set bit is bit 16 adds 2 equal bytes.
            len += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
            break;
        }
        len += 8;
    }
    return len < MAX_MATCH ? len : MAX_MATCH;
}

// Only a match longer than prev_length counts; without one the result is prev_length and
// match_start keeps its old value. The result can run past the input into leftover bytes, so
// callers cut it to lookahead.
unsigned longest_match(DeflateHandler d, unsigned cur_match) {
    unsigned chain_length = d->max_chain_length;
    const uint8_t *scan = d->window + d->strstart;
    unsigned best_len = d->prev_length;
    unsigned limit = d->strstart > MAX_DIST ? d->strstart - MAX_DIST : NIL;
    if (d->prev_length >= d->good_match) chain_length >>= 2;
    uint8_t scan_end1 = scan[best_len - 1], scan_end = scan[best_len];
    do {
        const uint8_t *match = d->window + cur_match;
        // The bytes around best_len decide whether a candidate can beat the best, so they are
        // tested first. continue still runs the loop condition and moves along the chain.
        if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 || match[0] != scan[0] ||
            match[1] != scan[1])
            continue;
        unsigned len = match_run(scan, match, 2);
        if (len > best_len) {
            d->match_start = cur_match;
            best_len = len;
            if (len >= MAX_MATCH) break;
            scan_end1 = scan[best_len - 1];
            scan_end = scan[best_len];
        }
    } while ((cur_match = d->prev[cur_match & WMASK]) > limit && --chain_length != 0);
    return best_len;
}

// Called with less than MIN_LOOKAHEAD ahead. Without a slide, strstart is at most 65273 and
// lookahead at most 261, so more is at least 2; a request for 0 bytes would look like the end of
// input.
void fill_window(DeflateHandler d) {
    unsigned more = 2 * WSIZE - d->lookahead - d->strstart;
    if (d->strstart >= WSIZE + MAX_DIST) {
        memcpy(d->window, d->window + WSIZE, WSIZE);
        // Every kept position has to move with the bytes; head and prev entries that pointed into
        // the dropped half become NIL, which ends their chains.
        d->match_start -= WSIZE;
        d->strstart -= WSIZE;
        d->block_start -= WSIZE;
        for (unsigned n = 0; n < HASH_SIZE; n++) d->head[n] = d->head[n] >= WSIZE ? d->head[n] - WSIZE : NIL;
        for (unsigned n = 0; n < WSIZE; n++) d->prev[n] = d->prev[n] >= WSIZE ? d->prev[n] - WSIZE : NIL;
        more += WSIZE;
    }
    if (d->eofile) return;
    long n = read_input(d, d->window + d->strstart + d->lookahead, more);
    if (n <= 0) {
        d->eofile = 1;
    } else {
        d->lookahead += static_cast<unsigned>(n);
    }
}

// A single read may return only a few bytes, hence the loop; near the end of input lookahead stays
// below the minimum.
void fill_lookahead(DeflateHandler d) {
    while (d->lookahead < MIN_LOOKAHEAD && !d->eofile) fill_window(d);
}

// Must be called with strstart at the first byte not yet tallied, as it becomes the start of the
// next block.
void end_block(DeflateHandler d) {
    flush_block(d, 0);
    d->block_start = d->strstart;
}

// Levels 1 to 3: every match is taken at once.
void deflate_fast(DeflateHandler d) {
    while (d->lookahead != 0 && d->qhead == nullptr) {
        insert_string(d, d->strstart);
        if (d->hash_head != NIL && d->strstart - d->hash_head <= MAX_DIST) {
            d->match_length = longest_match(d, d->hash_head);
            if (d->match_length > d->lookahead) d->match_length = d->lookahead;
        }
        bool flush;
        if (d->match_length >= MIN_MATCH) {
            flush = ct_tally(d, d->strstart - d->match_start, d->match_length - MIN_MATCH);
            d->lookahead -= d->match_length;
            // A match of 4 inserts the three positions after its first and leaves strstart 4
            // further on.
            if (d->match_length <= d->max_lazy_match) {
                d->match_length--;
                do {
                    d->strstart++;
                    insert_string(d, d->strstart);
                } while (--d->match_length != 0);
                d->strstart++;
            } else {
                d->strstart += d->match_length;
                d->match_length = 0;
                // The skipped positions never went through insert_string, so the hash is restarted
                // from the two bytes the next insertion expects.
                d->ins_h = d->window[d->strstart];
                update_hash(d->ins_h, d->window[d->strstart + 1]);
            }
        } else {
            flush = ct_tally(d, 0, d->window[d->strstart]);
            d->lookahead--;
            d->strstart++;
        }
        if (flush) end_block(d);
        fill_lookahead(d);
    }
}

// Levels 4 to 9: a match is emitted only when the next position does not
// start a longer one.
void deflate_better(DeflateHandler d) {
    while (d->lookahead != 0 && d->qhead == nullptr) {
        insert_string(d, d->strstart);
        // The match found one byte earlier becomes the one to beat. Resetting match_length to 2
        // makes a skipped search count as nothing found.
        d->prev_length = d->match_length;
        d->prev_match = d->match_start;
        d->match_length = MIN_MATCH - 1;
        if (d->hash_head != NIL && d->prev_length < d->max_lazy_match && d->strstart - d->hash_head <= MAX_DIST) {
            d->match_length = longest_match(d, d->hash_head);
            if (d->match_length > d->lookahead) d->match_length = d->lookahead;
            // A match of three bytes more than 4096 back needs at least 11 extra distance bits, so
            // literals are often as short; a length of 2 drops it.
            if (d->match_length == MIN_MATCH && d->strstart - d->match_start > TOO_FAR) d->match_length--;
        }
        if (d->prev_length >= MIN_MATCH && d->match_length <= d->prev_length) {
            // The held match began at strstart - 1, and its first two positions are already
            // inserted. With length 5, lookahead drops by 4, three more positions are inserted and
            // strstart ends 4 further on.
            bool flush = ct_tally(d, d->strstart - 1 - d->prev_match, d->prev_length - MIN_MATCH);
            d->lookahead -= d->prev_length - 1;
            d->prev_length -= 2;
            do {
                d->strstart++;
                insert_string(d, d->strstart);
            } while (--d->prev_length != 0);
            d->match_available = 0;
            d->match_length = MIN_MATCH - 1;
            d->strstart++;
            if (flush) end_block(d);
        } else if (d->match_available) {
            // No held match is worth taking, so the held byte goes out as a literal. The block
            // ends before strstart moves, because the byte at strstart is not tallied yet.
            if (ct_tally(d, 0, d->window[d->strstart - 1])) end_block(d);
            d->strstart++;
            d->lookahead--;
        } else {
            d->match_available = 1;
            d->strstart++;
            d->lookahead--;
        }
        fill_lookahead(d);
    }
}

void lm_init(DeflateHandler d) {
    const Config &c = configuration_table[d->compr_level];
    d->max_lazy_match = c.max_lazy;
    d->good_match = c.good_length;
    d->max_chain_length = c.max_chain;
    d->strstart = 0;
    d->block_start = 0;
    long n = read_input(d, d->window, 2 * WSIZE);
    if (n <= 0) {
        d->eofile = 1;
        d->lookahead = 0;
        return;
    }
    d->lookahead = static_cast<unsigned>(n);
    d->eofile = 0;
    fill_lookahead(d);
    d->ins_h = 0;
    // Two bytes are loaded here so that the first insert_string completes the hash of position 0.
    for (unsigned j = 0; j < MIN_MATCH - 1; j++) update_hash(d->ins_h, d->window[j]);
}

void init_deflate(DeflateHandler d) {
    d->bi_buf = 0;
    d->bi_valid = 0;
    ct_init(d);
    lm_init(d);
    d->qhead = d->qtail = nullptr;
    d->outcnt = d->outoff = 0;
    if (d->compr_level <= 3) {
        // longest_match starts from prev_length, which the fast loop never changes, so 2 lets
        // through matches of 3 or more.
        d->prev_length = MIN_MATCH - 1;
        d->match_length = 0;
    } else {
        d->match_length = MIN_MATCH - 1;
        d->match_available = 0;
    }
    d->complete = 0;
}

}  // namespace

DeflateHandler open_deflate_handler(HandlerReadFunc read_func, void *user_val, int level) {
    if (level < 1 || level > 9) {
        errno = EINVAL;
        return nullptr;
    }
    auto *d = static_cast<DeflateHandler>(safe_malloc(sizeof(DeflateHandler_t)));
    // Zeroed head and prev read as empty chains, and a zero initflag makes the first zip_deflate
    // call that asks for bytes run init_deflate.
    memset(d, 0, sizeof(DeflateHandler_t));
    d->compr_level = level;
    d->user_val = user_val;
    d->read_func = read_func != nullptr ? read_func : default_read_func;
    return d;
}

// Returns 0 at the end and -1 on bad arguments. A count below size is not the end: each call runs
// the matching loop once, which stops after about one node.
long zip_deflate(DeflateHandler d, char *buf, long size) {
    if (d == nullptr || size < 0 || (size > 0 && buf == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (size == 0) return 0;
    if (!d->initflag) {
        init_deflate(d);
        d->initflag = 1;
        // Empty input ends here with no output, not even an empty block.
        if (d->lookahead == 0) {
            d->complete = 1;
            return 0;
        }
    }
    long n = qcopy(d, buf, size);
    if (n == size) return size;
    // A short copy means the queue and the staging buffer are drained, which the matching loops
    // need, as they do not run while a node is queued.
    if (d->complete) return n;

    if (d->compr_level <= 3) {
        deflate_fast(d);
    } else {
        deflate_better(d);
    }
    if (d->lookahead == 0) {
        // The result can be ignored because the block is flushed next; levels 1 to 3 leave the
        // flag at 0.
        if (d->match_available) ct_tally(d, 0, d->window[d->strstart - 1]);
        d->match_available = 0;
        flush_block(d, 1);
        d->complete = 1;
    }
    return n + qcopy(d, buf + n, size - n);
}

// Queued nodes are unlinked before the handler is freed, since qhead is what leads to them.
// user_val is left to the caller.
void close_deflate_handler(DeflateHandler d) {
    if (d == nullptr) return;
    // Output never collected joins the shared free list like any other node.
    while (d->qhead != nullptr) {
        DeflateBuffer *q = d->qhead;
        d->qhead = q->next;
        q->next = free_queue;
        free_queue = q;
    }
    free(d);
}
