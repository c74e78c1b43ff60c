// LZH member decoder: one LZSS frame over a 2^dicbit window, fed by the
// method's character and position decoders (static Huffman blocks for
// -lh3- to -lh6-, LArc's -lzs- and -lz5-, and the stored methods).  The
// adaptive -lh1-/-lh2- decoders are in lzh_huffman.cpp.
//
// Damaged data fails the member instead of being decoded on: code sets
// that do not fill their code space, counts beyond an alphabet, matches
// reaching before the first byte, and reads well past the compressed size.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streams/lzh_record.h"
#include "support/memory.h"

namespace {

uint16_t decode_c_cpy(LzhDecodeHandler d);
uint16_t decode_p_cpy(LzhDecodeHandler d);
void decode_start_cpy(LzhDecodeHandler d);
uint16_t decode_c_st0(LzhDecodeHandler d);
uint16_t decode_p_st0(LzhDecodeHandler d);
void decode_start_st0(LzhDecodeHandler d);
uint16_t decode_c_st1(LzhDecodeHandler d);
uint16_t decode_p_st1(LzhDecodeHandler d);
void decode_start_st1(LzhDecodeHandler d);
uint16_t decode_c_lzs(LzhDecodeHandler d);
uint16_t decode_p_lzs(LzhDecodeHandler d);
void decode_start_lzs(LzhDecodeHandler d);
uint16_t decode_c_lz5(LzhDecodeHandler d);
uint16_t decode_p_lz5(LzhDecodeHandler d);
void decode_start_lz5(LzhDecodeHandler d);

struct MethodRow {
    const char *id;
    int dicbit;
    LzhStartFunc decode_s;
    LzhDecodeFunc decode_c;
    LzhDecodeFunc decode_p;
};

const MethodRow method_table[] = {
    {"-lh0-", 0, decode_start_cpy, decode_c_cpy, decode_p_cpy},
    {"-lh1-", 12, decode_start_fix, decode_c_dyn, decode_p_st0},
    {"-lh2-", 13, decode_start_dyn, decode_c_dyn, decode_p_dyn},
    {"-lh3-", 13, decode_start_st0, decode_c_st0, decode_p_st0},
    {"-lh4-", 12, decode_start_st1, decode_c_st1, decode_p_st1},
    {"-lh5-", 13, decode_start_st1, decode_c_st1, decode_p_st1},
    {"-lzs-", 11, decode_start_lzs, decode_c_lzs, decode_p_lzs},
    {"-lz5-", 12, decode_start_lz5, decode_c_lz5, decode_p_lz5},
    {"-lz4-", 0, decode_start_cpy, decode_c_cpy, decode_p_cpy},
    {"-lhd-", 0, nullptr, nullptr, nullptr},
    {"-lh6-", 15, decode_start_st1, decode_c_st1, decode_p_st1},
    {nullptr, 0, nullptr, nullptr, nullptr},
};
constexpr int METHOD_LZS = 6;
constexpr int METHOD_LZ5 = 7;
constexpr int METHOD_LHD = 9;

void fail(LzhDecodeHandler d) { d->failed = 1; }

long default_read_func(char *buf, long size, void *) { return static_cast<long>(fread(buf, 1, size, stdin)); }

// Next compressed byte, or -1 once the compressed size is used up or the
// read function has nothing more.
int fill_inbuf(LzhDecodeHandler d) {
    if (d->compsize <= 0) return -1;
    long want = d->compsize < LZH_INBUF_SIZE ? d->compsize : LZH_INBUF_SIZE;
    long got = d->read_func(reinterpret_cast<char *>(d->inbuf), want, d->user_val);
    if (got <= 0) return -1;
    if (got > want) got = want;  // a read function must not claim more than asked
    d->inbuf_size = static_cast<int>(got);
    d->compsize -= got;
    d->inbuf_index = 1;
    return d->inbuf[0];
}

int next_byte(LzhDecodeHandler d) {
    if (d->inbuf_index < d->inbuf_size) return d->inbuf[d->inbuf_index++];
    return fill_inbuf(d);
}

// Byte-oriented methods have no look-ahead, so a missing byte is truncation.
int next_whole_byte(LzhDecodeHandler d) {
    int c = next_byte(d);
    if (c < 0) {
        fail(d);
        return 0;
    }
    return c;
}

}  // namespace

void lzh_fillbuf(LzhDecodeHandler d, int n) {
    while (n > d->bitcount) {
        n -= d->bitcount;
        d->bitbuf = static_cast<uint16_t>((d->bitbuf << d->bitcount) + (d->subbitbuf >> (8 - d->bitcount)));
        int c = next_byte(d);
        if (c < 0) {
            c = 0xFF;
            d->overrun++;
        }
        d->subbitbuf = static_cast<uint8_t>(c);
        d->bitcount = 8;
    }
    d->bitcount = static_cast<uint8_t>(d->bitcount - n);
    d->bitbuf = static_cast<uint16_t>((d->bitbuf << n) + (d->subbitbuf >> (8 - n)));
    d->subbitbuf = static_cast<uint8_t>(d->subbitbuf << n);
    // The look-ahead runs up to three bytes past the input; once a bit of
    // the made-up bytes is taken, the member is truncated.
    if (d->overrun * 8 > 16 + d->bitcount) fail(d);
}

unsigned lzh_getbits(LzhDecodeHandler d, int n) {
    if (n == 0) return 0;
    unsigned x = d->bitbuf >> (16 - n);
    lzh_fillbuf(d, n);
    return x;
}

void lzh_init_getbits(LzhDecodeHandler d) {
    d->inbuf_size = d->inbuf_index = 0;
    d->bitbuf = 0;
    d->subbitbuf = 0;
    d->bitcount = 0;
    lzh_fillbuf(d, 16);
}

int lzh_make_table(LzhDecodeHandler d, int nchar, const uint8_t *bitlen, int tablebits, uint16_t *table) {
    if (d->failed) return -1;  // lengths read past the input are no table
    unsigned count[17] = {}, weight[17];
    uint16_t start[18];
    for (int i = 0; i < nchar; i++) count[bitlen[i]]++;  // callers keep lengths <= 16
    start[1] = 0;
    unsigned long total = 0;
    for (int i = 1; i <= 16; i++) {
        start[i + 1] = static_cast<uint16_t>(start[i] + (count[i] << (16 - i)));
        total += static_cast<unsigned long>(count[i]) << (16 - i);
    }
    const int size = 1 << tablebits;
    if (total == 0) {
        // No code at all: nothing may be decoded with this table.
        for (int i = 0; i < size; i++) table[i] = LZH_NO_CODE;
        return 0;
    }
    if (total != 65536) {
        fputs("Decode: Bad table (5)\n", stderr);
        fail(d);
        return -1;
    }
    const int jutbits = 16 - tablebits;
    for (int i = 1; i <= tablebits; i++) {
        start[i] = static_cast<uint16_t>(start[i] >> jutbits);
        weight[i] = 1U << (tablebits - i);
    }
    for (int i = tablebits + 1; i <= 16; i++) weight[i] = 1U << (16 - i);
    unsigned i = static_cast<uint16_t>(start[tablebits + 1] >> jutbits);
    if (i != 0) {
        for (; i < static_cast<unsigned>(size); i++) table[i] = 0;
    }
    int avail = nchar;
    const unsigned mask = 1U << (15 - tablebits);
    for (int ch = 0; ch < nchar; ch++) {
        int len = bitlen[ch];
        if (len == 0) continue;
        unsigned k = start[len];
        unsigned nextcode = k + weight[len];
        if (len <= tablebits) {
            for (unsigned j = k; j < nextcode; j++) table[j] = static_cast<uint16_t>(ch);
        } else {
            uint16_t *p = &table[k >> jutbits];
            for (int n = len - tablebits; n > 0; n--) {
                if (*p == 0) {
                    if (avail >= LZH_TREE_NODES) {  // cannot happen for a full code set
                        fail(d);
                        return -1;
                    }
                    d->right[avail] = d->left[avail] = 0;
                    *p = static_cast<uint16_t>(avail++);
                }
                p = (k & mask) ? &d->right[*p] : &d->left[*p];
                k <<= 1;
            }
            *p = static_cast<uint16_t>(ch);
        }
        start[len] = static_cast<uint16_t>(nextcode);
    }
    return 0;
}

void lzh_ready_made(LzhDecodeHandler d, int list) {
    static const int lists[2][9] = {{3, 1, 4, 12, 24, 48, -1}, {2, 1, 1, 3, 6, 13, 31, 78, -1}};
    const int *p = lists[list];
    int j = *p++;
    for (int i = 0; i < d->np; i++) {
        while (*p == i) {
            j++;
            p++;
        }
        d->pt_len[i] = static_cast<uint8_t>(j);
    }
}

namespace {

// Walks the overflow tree below a lookup-table entry, taking look-ahead
// bits from `mask` downwards; fails the member when the bits run out,
// which only a damaged table can cause.
unsigned walk_tree(LzhDecodeHandler d, unsigned j, unsigned nsym, unsigned mask) {
    while (j >= nsym) {
        if (mask == 0 || j >= static_cast<unsigned>(LZH_TREE_NODES)) {
            fail(d);
            return 0;
        }
        j = (d->bitbuf & mask) ? d->right[j] : d->left[j];
        mask >>= 1;
    }
    return j;
}

// Looks up a symbol of the short-code table (positions, temporary code).
unsigned decode_pt(LzhDecodeHandler d, unsigned nsym) {
    unsigned j = d->pt_table[d->bitbuf >> 8];
    if (j == LZH_NO_CODE) {
        fail(d);
        return 0;
    }
    j = walk_tree(d, j, nsym, 1U << 7);
    lzh_fillbuf(d, d->pt_len[j]);
    return j;
}

unsigned decode_char(LzhDecodeHandler d, unsigned nsym) {
    unsigned j = d->c_table[d->bitbuf >> 4];
    if (j == LZH_NO_CODE) {
        fail(d);
        return 0;
    }
    j = walk_tree(d, j, nsym, 1U << 3);
    lzh_fillbuf(d, d->c_len[j]);
    return j;
}

// A set with a single code: no bits are spent on it.
int single_code(LzhDecodeHandler d, unsigned c, unsigned nsym, uint8_t *lens, int nlens, uint16_t *table,
                int tsize) {
    if (c >= nsym) {
        fail(d);
        return -1;
    }
    memset(lens, 0, nlens);
    for (int i = 0; i < tsize; i++) table[i] = static_cast<uint16_t>(c);
    return 0;
}

int read_pt_len(LzhDecodeHandler d, int nn, int nbit, int i_special) {
    int n = static_cast<int>(lzh_getbits(d, nbit));
    if (n == 0) return single_code(d, lzh_getbits(d, nbit), nn, d->pt_len, LZH_NPT, d->pt_table, 256);
    if (n > nn) {
        fail(d);
        return -1;
    }
    int i = 0;
    while (i < n) {
        int c = d->bitbuf >> 13;
        if (c == 7) {
            for (unsigned mask = 1U << 12; mask & d->bitbuf; mask >>= 1) c++;
        }
        lzh_fillbuf(d, c < 7 ? 3 : c - 3);
        if (c > 16) {
            fail(d);
            return -1;
        }
        d->pt_len[i++] = static_cast<uint8_t>(c);
        if (i == i_special) {
            int zeros = static_cast<int>(lzh_getbits(d, 2));
            if (i + zeros > nn) {
                fail(d);
                return -1;
            }
            while (zeros-- > 0) d->pt_len[i++] = 0;
        }
    }
    while (i < nn) d->pt_len[i++] = 0;
    return lzh_make_table(d, nn, d->pt_len, 8, d->pt_table);
}

int read_c_len(LzhDecodeHandler d) {
    int n = static_cast<int>(lzh_getbits(d, 9));
    if (n == 0) return single_code(d, lzh_getbits(d, 9), LZH_NC, d->c_len, LZH_NC, d->c_table, 4096);
    if (n > LZH_NC) {
        fail(d);
        return -1;
    }
    int i = 0;
    while (i < n) {
        unsigned c = decode_pt(d, LZH_NT);
        if (d->failed) return -1;
        if (c <= 2) {
            int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(lzh_getbits(d, 4)) + 3
                                            : static_cast<int>(lzh_getbits(d, 9)) + 20;
            if (i + zeros > LZH_NC) {
                fail(d);
                return -1;
            }
            while (zeros-- > 0) d->c_len[i++] = 0;
        } else {
            d->c_len[i++] = static_cast<uint8_t>(c - 2);
        }
    }
    while (i < LZH_NC) d->c_len[i++] = 0;
    return lzh_make_table(d, LZH_NC, d->c_len, 12, d->c_table);
}

// -lh4-, -lh5-, -lh6-: blocks with their own static codes.
void decode_start_st1(LzhDecodeHandler d) {
    if (d->dicbit <= 13) {
        d->np = 14;
        d->pbit = 4;
    } else {
        d->np = 16;
        d->pbit = 5;
    }
    lzh_init_getbits(d);
    d->blocksize = 0;
}

uint16_t decode_c_st1(LzhDecodeHandler d) {
    if (d->blocksize == 0) {
        d->blocksize = static_cast<uint16_t>(lzh_getbits(d, 16));
        if (read_pt_len(d, LZH_NT, 5, 3) < 0 || read_c_len(d) < 0 || read_pt_len(d, d->np, d->pbit, -1) < 0)
            return 0;
    }
    d->blocksize--;
    return static_cast<uint16_t>(decode_char(d, LZH_NC));
}

uint16_t decode_p_st1(LzhDecodeHandler d) {
    unsigned j = decode_pt(d, d->np);
    if (j != 0) j = (1U << (j - 1)) + lzh_getbits(d, j - 1);
    return static_cast<uint16_t>(j);
}

// -lh3-: one alphabet of 286 with a fixed or transmitted position code.
void decode_start_st0(LzhDecodeHandler d) {
    d->n_max = 286;
    d->maxmatch = 256;
    lzh_init_getbits(d);
    d->np = LZH_NPT;
    d->blocksize = 0;
}

int read_tree_c(LzhDecodeHandler d) {
    for (int i = 0; i < 286;) {
        d->c_len[i] = static_cast<uint8_t>(lzh_getbits(d, 1) ? lzh_getbits(d, 4) + 1 : 0);
        if (++i == 3 && d->c_len[0] == 1 && d->c_len[1] == 1 && d->c_len[2] == 1)
            return single_code(d, lzh_getbits(d, 9), 286, d->c_len, LZH_NC, d->c_table, 4096);
    }
    return lzh_make_table(d, 286, d->c_len, 12, d->c_table);
}

int read_tree_p(LzhDecodeHandler d) {
    for (int i = 0; i < LZH_NPT;) {
        d->pt_len[i] = static_cast<uint8_t>(lzh_getbits(d, 4));
        if (++i == 3 && d->pt_len[0] == 1 && d->pt_len[1] == 1 && d->pt_len[2] == 1)
            return single_code(d, lzh_getbits(d, 7), LZH_NPT, d->pt_len, LZH_NPT, d->pt_table, 256);
    }
    return lzh_make_table(d, LZH_NPT, d->pt_len, 8, d->pt_table);
}

uint16_t decode_c_st0(LzhDecodeHandler d) {
    if (d->blocksize == 0) {
        d->blocksize = static_cast<uint16_t>(lzh_getbits(d, 16));
        if (read_tree_c(d) < 0) return 0;
        if (lzh_getbits(d, 1)) {
            if (read_tree_p(d) < 0) return 0;
        } else {
            lzh_ready_made(d, 1);
            if (lzh_make_table(d, LZH_NPT, d->pt_len, 8, d->pt_table) < 0) return 0;
        }
    }
    d->blocksize--;
    unsigned j = decode_char(d, 286);
    if (j == 285) j += lzh_getbits(d, 8);
    return static_cast<uint16_t>(j);
}

uint16_t decode_p_st0(LzhDecodeHandler d) {
    unsigned j = decode_pt(d, d->np);
    return static_cast<uint16_t>((j << 6) + lzh_getbits(d, 6));
}

// -lzs-: 1 bit literal flag, 11-bit absolute position, 4-bit length.
void decode_start_lzs(LzhDecodeHandler d) { lzh_init_getbits(d); }

uint16_t decode_c_lzs(LzhDecodeHandler d) {
    if (lzh_getbits(d, 1)) return static_cast<uint16_t>(lzh_getbits(d, 8));
    d->matchpos = static_cast<int>(lzh_getbits(d, 11));
    return static_cast<uint16_t>(lzh_getbits(d, 4) + 0x100);
}

uint16_t decode_p_lzs(LzhDecodeHandler d) { return static_cast<uint16_t>((d->loc - d->matchpos - 18) & 0x7FF); }

// -lz5-: flag bytes and byte pairs over a window that starts filled.
void decode_start_lz5(LzhDecodeHandler d) {
    d->flagcnt = 0;
    uint8_t *t = d->text + 18;
    for (int i = 0; i < 256; i++, t += 13) memset(t, i, 13);
    for (int i = 0; i < 256; i++) *t++ = static_cast<uint8_t>(i);
    for (int i = 0; i < 256; i++) *t++ = static_cast<uint8_t>(255 - i);
    memset(t, 0, 128);
    t += 128;
    memset(t, ' ', 110);
}

uint16_t decode_c_lz5(LzhDecodeHandler d) {
    if (d->flagcnt == 0) {
        d->flagcnt = 8;
        d->flag = next_whole_byte(d);
    }
    d->flagcnt--;
    int c = next_whole_byte(d);
    if ((d->flag & 1) == 0) {
        d->matchpos = c;
        c = next_whole_byte(d);
        d->matchpos += (c & 0xF0) << 4;
        c = (c & 0x0F) + 0x100;
    }
    d->flag >>= 1;
    return static_cast<uint16_t>(c);
}

uint16_t decode_p_lz5(LzhDecodeHandler d) { return static_cast<uint16_t>((d->loc - d->matchpos - 19) & 0xFFF); }

// Stored methods: the input is the output.
void decode_start_cpy(LzhDecodeHandler) {}
uint16_t decode_c_cpy(LzhDecodeHandler d) { return static_cast<uint16_t>(next_whole_byte(d)); }
uint16_t decode_p_cpy(LzhDecodeHandler) { return 0; }

// Copies the unfinished match into the window and buf as far as buf allows.
long copy_match(LzhDecodeHandler d, char *buf, long n, long size) {
    const unsigned mask = (1U << d->dicbit) - 1;
    while (d->cpylen > 0 && n < size) {
        uint8_t c = d->text[d->cpypos];
        d->text[d->loc] = c;
        buf[n++] = static_cast<char>(c);
        d->loc = static_cast<uint16_t>((d->loc + 1) & mask);
        d->cpypos = static_cast<int>((d->cpypos + 1) & mask);
        d->cpylen--;
    }
    return n;
}

}  // namespace

LzhDecodeHandler open_unlzh_handler(HandlerReadFunc read_func, const char *method, long compsize, long origsize,
                                    void *user_val) {
    if (method == nullptr) return nullptr;
    int idx = 0;
    while (method_table[idx].id != nullptr && strcmp(method_table[idx].id, method) != 0) idx++;
    if (method_table[idx].id == nullptr) return nullptr;
    auto *d = static_cast<LzhDecodeHandler>(safe_malloc(sizeof(LzhDecodeHandler_t)));
    memset(d, 0, sizeof(LzhDecodeHandler_t));
    const MethodRow &row = method_table[idx];
    d->method = idx;
    d->decode_s = row.decode_s;
    d->decode_c = row.decode_c;
    d->decode_p = row.decode_p;
    d->dicbit = row.dicbit;
    d->compsize = compsize;
    d->origsize = idx == METHOD_LHD || origsize < 0 ? 0 : origsize;
    d->user_val = user_val;
    d->read_func = read_func != nullptr ? read_func : default_read_func;
    d->offset = idx == METHOD_LZS ? 0x100 - 2 : 0x100 - 3;
    return d;
}

long unlzh(LzhDecodeHandler d, char *buf, long size) {
    // A failure after some bytes were placed is reported on the next call.
    if (d->failed) return -1;
    if (d->origsize == 0 || size <= 0) return 0;
    if (!d->initflag) {
        d->initflag = 1;
        d->decode_s(d);
    }
    const unsigned mask = (1U << d->dicbit) - 1;
    long n = copy_match(d, buf, 0, size);
    if (n == size) return n;
    const unsigned long origsize = static_cast<unsigned long>(d->origsize);
    while (d->count < origsize && n < size && !d->failed) {
        unsigned c = d->decode_c(d);
        if (d->failed) break;
        if (c <= 0xFF) {
            d->text[d->loc] = static_cast<uint8_t>(c);
            buf[n++] = static_cast<char>(c);
            d->loc = static_cast<uint16_t>((d->loc + 1) & mask);
            d->count++;
            continue;
        }
        unsigned long len = c - d->offset;
        unsigned long dist = d->decode_p(d);
        if (d->failed) break;
        // A match may not reach before the first byte of the member; the
        // -lz5- window starts filled, so every position there is defined.
        if (d->method != METHOD_LZ5 && (dist > mask || dist + 1 > d->count)) {
            fail(d);
            break;
        }
        d->cpypos = static_cast<int>((d->loc - dist - 1) & mask);
        if (len > origsize - d->count) len = origsize - d->count;
        d->count += len;
        d->cpylen = static_cast<int>(len);
        return copy_match(d, buf, n, size);
    }
    if (d->failed && n == 0) return -1;
    return n;
}

void close_unlzh_handler(LzhDecodeHandler d) { free(d); }
