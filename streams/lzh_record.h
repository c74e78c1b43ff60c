// The LZH decoder record and the helpers that its two halves share: the
// frame, bit reader and static codes live in lzh_decode.cpp, the adaptive
// Huffman trees of -lh1- and -lh2- in lzh_huffman.cpp.  Everything a member
// needs is in this one record, so handlers are independent and allocation
// happens only at open.
#pragma once
#include <cstdint>

#include "streams/lzh_decode.h"

constexpr int LZH_INBUF_SIZE = 5120;
constexpr int LZH_WINDOW_SIZE = 32768;
constexpr int LZH_NC = 510;           // characters + length codes of the static methods
constexpr int LZH_NT = 19;            // temporary code
constexpr int LZH_NPT = 128;          // short-code lengths
constexpr int LZH_TREE_NODES = 2 * LZH_NC - 1;
constexpr int LZH_DYN_NODES = 884;    // both adaptive trees
constexpr int LZH_DYN_SYMBOLS = 442;  // characters 0..313, positions 314..441
constexpr int LZH_ROOT_C = 0;
constexpr int LZH_ROOT_P = 628;
constexpr int LZH_POS_BASE = 314;     // symbol of position code 0
// A table entry that no code reaches: set for an empty code set so that a
// symbol decoded from it fails the member instead of reading stale entries.
constexpr uint16_t LZH_NO_CODE = 0xFFFF;

typedef void (*LzhStartFunc)(LzhDecodeHandler);
typedef uint16_t (*LzhDecodeFunc)(LzhDecodeHandler);

struct LzhDecodeHandler_t {
    void *user_val;
    HandlerReadFunc read_func;
    int method;

    uint8_t inbuf[LZH_INBUF_SIZE];
    int inbuf_size;
    int inbuf_index;

    int initflag;
    int cpylen;
    int cpypos;

    long origsize;
    long compsize;

    LzhStartFunc decode_s;
    LzhDecodeFunc decode_c;
    LzhDecodeFunc decode_p;
    int dicbit;

    uint16_t maxmatch;
    unsigned long count;
    uint16_t loc;

    uint8_t text[LZH_WINDOW_SIZE];

    uint16_t bitbuf;
    uint8_t subbitbuf;
    uint8_t bitcount;

    uint16_t left[LZH_TREE_NODES];
    uint16_t right[LZH_TREE_NODES];
    uint8_t c_len[LZH_NC];
    uint8_t pt_len[LZH_NPT];
    uint16_t c_table[4096];
    uint16_t pt_table[256];
    uint16_t blocksize;
    int n_max;

    int16_t child[LZH_DYN_NODES];
    int16_t parent[LZH_DYN_NODES];
    int16_t block[LZH_DYN_NODES];
    int16_t edge[LZH_DYN_NODES];
    int16_t stock[LZH_DYN_NODES];
    int16_t s_node[LZH_DYN_SYMBOLS];
    uint16_t freq[LZH_DYN_NODES];
    uint16_t total_p;
    int avail;
    int n1;
    int most_p;
    int nn;
    unsigned long nextcount;

    int np;
    int flag;
    int flagcnt;
    int matchpos;
    int offset;
    int pbit;

    // Bytes the bit reader made up past the end of the input, and whether
    // the member has failed (bad table, truncation, impossible match).
    int overrun;
    int failed;
};

// Bit reader (lzh_decode.cpp).
void lzh_fillbuf(LzhDecodeHandler d, int n);
unsigned lzh_getbits(LzhDecodeHandler d, int n);
void lzh_init_getbits(LzhDecodeHandler d);
// Builds a lookup table with overflow tree; 0, or -1 after the bad-table
// message.
int lzh_make_table(LzhDecodeHandler d, int nchar, const uint8_t *bitlen, int tablebits, uint16_t *table);
void lzh_ready_made(LzhDecodeHandler d, int list);

// Adaptive Huffman methods (lzh_huffman.cpp).
void decode_start_dyn(LzhDecodeHandler d);
void decode_start_fix(LzhDecodeHandler d);
uint16_t decode_c_dyn(LzhDecodeHandler d);
uint16_t decode_p_dyn(LzhDecodeHandler d);
// Adds the position codes that the bytes decoded so far have made
// reachable (one per 64 bytes, up to the window size); decode_p_dyn runs it
// first.
void grow_p_dyn(LzhDecodeHandler d);
