// Decoder of zip's imploded members: LZ77 over a 4K or 8K dictionary whose
// literals, lengths and distances are coded with Shannon-Fano trees sent
// at the start of the member.  The trees become tables through the inflate
// decoder's huft_build; codes arrive bit-inverted, so every lookup uses the
// complement of the bit buffer.
//
// Damaged data fails the member (-1): bad trees, invalid codes, and bits
// taken past the end of the input.  Matches reaching before the first
// output byte yield zeros, as the format defines.
#include "streams/explode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streams/inflate.h"
#include "support/mblock.h"
#include "support/memory.h"

namespace {

constexpr unsigned WSIZE = 32768;
constexpr unsigned INBUFSIZ = 32768;
constexpr uint8_t INVALID_CODE = 99;

// Length bases with and without a literal tree; code 63 takes 8 more bits.
constexpr uint16_t cplen2[64] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49,
                                 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65};
constexpr uint16_t cplen3[64] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,
                                 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                                 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66};
constexpr uint16_t extra[64] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8};

struct DistanceBases {
    uint16_t v[64];
    constexpr explicit DistanceBases(unsigned step) : v() {
        for (unsigned k = 0; k < 64; k++) v[k] = static_cast<uint16_t>(1 + step * k);
    }
};
constexpr DistanceBases cpdist4(64);
constexpr DistanceBases cpdist8(128);

constexpr unsigned long mask_bits(unsigned n) { return (1UL << n) - 1; }

}  // namespace

struct ExplodeHandler_t {
    void *user_val;
    HandlerReadFunc read_func;
    int method;
    int initflag;
    unsigned insize;
    unsigned inptr;
    uint8_t inbuf[INBUFSIZ];
    unsigned long bb;
    unsigned bk;
    uint8_t slide[WSIZE];
    HuftEntry *tb;
    HuftEntry *tl;
    HuftEntry *td;
    int bb_bits;
    int bl;
    int bd;
    unsigned u;
    unsigned n;
    unsigned d;
    unsigned w;
    long s;
    long csize;
    unsigned l[256];
    MemBlockPool pool;
    int eof;
    // Compressed bytes the read function may still be asked for (-1: no
    // limit), bytes made up past the end of the input, and failure.
    long comp_left;
    unsigned overrun;
    int failed;
};

namespace {

long default_read_func(char *buf, long size, void *) { return static_cast<long>(fread(buf, 1, size, stdin)); }

int fill_inbuf(ExplodeHandler h) {
    h->insize = 0;
    errno = 0;
    while (h->insize < INBUFSIZ) {
        long want = static_cast<long>(INBUFSIZ - h->insize);
        if (h->comp_left >= 0 && want > h->comp_left) want = h->comp_left;
        if (want == 0) break;
        long len = h->read_func(reinterpret_cast<char *>(h->inbuf + h->insize), want, h->user_val);
        if (len <= 0) break;
        if (len > want) len = want;  // a read function must not claim more than asked
        h->insize += static_cast<unsigned>(len);
        if (h->comp_left >= 0) h->comp_left -= len;
    }
    if (h->insize == 0) return -1;
    h->inptr = 1;
    return h->inbuf[0];
}

int next_byte(ExplodeHandler h) { return h->inptr < h->insize ? h->inbuf[h->inptr++] : fill_inbuf(h); }

// Reads a bit-length list of n entries into h->l: a count byte, then runs
// of (count - 1) << 4 | (length - 1).
int get_tree(ExplodeHandler h, unsigned n) {
    int c = next_byte(h);
    if (c < 0) return -1;
    unsigned runs = static_cast<unsigned>(c) + 1;
    unsigned k = 0;
    while (runs-- > 0) {
        c = next_byte(h);
        if (c < 0) return -1;
        unsigned j = ((static_cast<unsigned>(c) >> 4) & 0xF) + 1;
        unsigned len = (static_cast<unsigned>(c) & 0xF) + 1;
        if (k + j > n) return -1;
        while (j-- > 0) h->l[k++] = len;
    }
    return k == n ? 0 : -1;
}

// Builds one table; only a complete code set is accepted.
int build(ExplodeHandler h, unsigned n, unsigned s, const uint16_t *bases, HuftEntry **t, int *bits) {
    if (get_tree(h, n) != 0) return -1;
    if (huft_build(h->l, n, s, bases, s != 0 ? nullptr : extra, t, bits, &h->pool) != 0 || *t == nullptr) return -1;
    return 0;
}

int explode_start(ExplodeHandler h) {
    const bool lit = h->method == 0 || h->method == 1;
    const bool window8k = h->method == 0 || h->method == 2;
    h->bb_bits = 9;
    h->bl = 7;
    h->bd = h->csize > 200000 ? 8 : 7;
    if (lit && build(h, 256, 256, nullptr, &h->tb, &h->bb_bits) != 0) return -1;
    if (build(h, 64, 0, lit ? cplen3 : cplen2, &h->tl, &h->bl) != 0) return -1;
    return build(h, 64, 0, window8k ? cpdist8.v : cpdist4.v, &h->td, &h->bd);
}

// The four decoders, one loop specialised by literal coding and the
// number of low distance bits (7 for the 8K window, 6 for 4K).
template <bool LIT, unsigned DBITS>
long explode_codes(ExplodeHandler h, char *buf, long size) {
    unsigned long b = h->bb;
    unsigned k = h->bk;
    unsigned w = h->w;
    unsigned u = h->u;
    uint8_t *slide = h->slide;
    long n = 0;
    bool bad = false;

    auto need = [&](unsigned bits) {
        while (k < bits) {
            int c = next_byte(h);
            if (c < 0) {
                c = 0xFF;
                h->overrun++;
            }
            b |= static_cast<unsigned long>(c) << k;
            k += 8;
        }
    };
    auto dump = [&](unsigned bits) {
        b >>= bits;
        k -= bits;
    };
    auto lookup = [&](const HuftEntry *t, int bits) -> const HuftEntry * {
        need(static_cast<unsigned>(bits));
        t += (~b) & mask_bits(static_cast<unsigned>(bits));
        unsigned e;
        while ((e = t->e) > 16) {
            if (e == INVALID_CODE) return nullptr;
            dump(t->b);
            e -= 16;
            need(e);
            t = t->v.t + ((~b) & mask_bits(e));
        }
        dump(t->b);
        return t;
    };
    auto put = [&](uint8_t c) {
        slide[w++] = c;
        buf[n++] = static_cast<char>(c);
        if (w == WSIZE) {
            w = 0;
            u = 0;
        }
    };

    while (h->s > 0 && n < size) {
        need(1);
        const unsigned literal = b & 1;
        dump(1);
        if (literal) {
            unsigned c;
            if constexpr (LIT) {
                const HuftEntry *t = lookup(h->tb, h->bb_bits);
                if (t == nullptr) {
                    bad = true;
                    break;
                }
                c = t->v.n;
            } else {
                need(8);
                c = b & 0xFF;
                dump(8);
            }
            if (h->overrun * 8 > k) {  // the byte took bits past the input
                bad = true;
                break;
            }
            h->s--;
            put(static_cast<uint8_t>(c));
            continue;
        }
        need(DBITS);
        unsigned d = b & mask_bits(DBITS);
        dump(DBITS);
        const HuftEntry *t = lookup(h->td, h->bd);
        if (t == nullptr) {
            bad = true;
            break;
        }
        d = w - d - t->v.n;
        t = lookup(h->tl, h->bl);
        if (t == nullptr) {
            bad = true;
            break;
        }
        unsigned len = t->v.n;
        if (t->e != 0) {
            need(8);
            len += b & 0xFF;
            dump(8);
        }
        if (h->overrun * 8 > k) {
            bad = true;
            break;
        }
        // The member ends at its size even when the last match runs on.
        if (len > static_cast<unsigned long>(h->s)) len = static_cast<unsigned>(h->s);
        h->s -= len;
        while (len > 0 && n < size) {
            d &= WSIZE - 1;
            put(u && w <= d ? 0 : slide[d]);
            d++;
            len--;
        }
        h->n = len;
        h->d = d;
    }
    h->bb = b;
    h->bk = k;
    h->w = w;
    h->u = u;
    if (bad) h->failed = 1;
    return n;
}

long run_decoder(ExplodeHandler h, char *buf, long size) {
    switch (h->method) {
    case 0:
        return explode_codes<true, 7>(h, buf, size);
    case 1:
        return explode_codes<true, 6>(h, buf, size);
    case 2:
        return explode_codes<false, 7>(h, buf, size);
    default:
        return explode_codes<false, 6>(h, buf, size);
    }
}

// Finishes a match that did not fit into the caller's buffer.
long finish_copy(ExplodeHandler h, char *buf, long n, long size) {
    while (h->n > 0 && n < size) {
        h->d &= WSIZE - 1;
        uint8_t c = h->u && h->w <= h->d ? 0 : h->slide[h->d];
        h->slide[h->w++] = c;
        buf[n++] = static_cast<char>(c);
        if (h->w == WSIZE) {
            h->w = 0;
            h->u = 0;
        }
        h->d++;
        h->n--;
    }
    return n;
}

}  // namespace

ExplodeHandler open_explode_handler(HandlerReadFunc read_func, int method, long compsize, long origsize,
                                    void *user_val) {
    if (method < 0 || method > 3) return nullptr;
    auto *h = static_cast<ExplodeHandler>(safe_malloc(sizeof(ExplodeHandler_t)));
    memset(h, 0, sizeof(ExplodeHandler_t));
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    h->method = method;
    h->u = 1;
    h->w = 0;
    h->s = origsize > 0 ? origsize : 0;
    h->csize = compsize;
    h->comp_left = compsize >= 0 ? compsize : -1;
    init_mblock(&h->pool);
    return h;
}

long explode(ExplodeHandler h, char *buf, long size) {
    if (size <= 0) return size;
    // A failure after some bytes were placed is reported on the next call.
    if (h->failed) return -1;
    if (!h->initflag) {
        h->initflag = 1;
        if (explode_start(h) != 0) {
            h->failed = 1;
            return -1;
        }
    }
    long n = 0;
    while (n < size) {
        n = finish_copy(h, buf, n, size);
        if (n >= size) break;
        if (h->s <= 0) {
            h->eof = 1;
            h->w = 0;
            break;
        }
        n += run_decoder(h, buf + n, size - n);
        if (h->failed) break;
    }
    if (h->failed && n == 0) return -1;
    return n;
}

void close_explode_handler(ExplodeHandler h) {
    if (h == nullptr) return;
    reuse_mblock(&h->pool);
    free(h);
}
