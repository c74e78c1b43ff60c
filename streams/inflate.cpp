// Raw deflate decoder (RFC 1951).  The handler pulls compressed input
// through its read function and fills the caller's buffer; it stops at any
// byte, even inside a match or a stored block, and resumes there.
//
// Output is decoded into a 64 KB linear window and copied out to the caller;
// the window slides by 32 KB when it fills, so matches never wrap and the
// hot loop needs no modulo.  A distance that reaches before the first byte
// produced, or any bit taken from past the end of the input, fails the data.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streams/inflate.h"

#include "support/memory.h"

namespace {

constexpr unsigned WSIZE = 32768;               // history a match may reach
constexpr unsigned kWindow = 2 * WSIZE;         // decoding space before a slide
constexpr unsigned kCopySpill = 8;              // match copies write in 8-byte steps
constexpr unsigned kSlideAt = kWindow - 1024;   // slide when less is left
constexpr unsigned INBUFSIZ = 32768;
constexpr unsigned INBUF_EXTRA = 64;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kZeroSlack = 4;  // zero bytes a lookup may see past the input

constexpr unsigned lbits = 9;  // first-level bits of literal/length tables
constexpr unsigned dbits = 6;  // first-level bits of distance tables

// RFC 1951 tables; length codes 286 and 287 are invalid.
const uint16_t cplens[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27, 31,
                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
const uint16_t cplext[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                           3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t cpdist[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t cpdext[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const unsigned border[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Stands in for an absent distance table: any lookup is an invalid code.
const HuftEntry no_distance_codes = {99, 0, {0}};

inline unsigned long low_bits(unsigned long v, unsigned n) { return v & ((1UL << n) - 1); }

}  // namespace

struct InflateHandler_t {
    void *user_val;
    HandlerReadFunc read_func;

    uint8_t slide[kWindow + kCopySpill];
    uint8_t inbuf[INBUFSIZ + INBUF_EXTRA];

    unsigned wp;
    unsigned insize, inptr;

    HuftEntry *fixed_tl, *fixed_td;
    int fixed_bl, fixed_bd;

    unsigned long bb;
    unsigned bk;

    int method;
    int eof;  // the final block's header has been read

    unsigned copy_leng, copy_dist;  // copy_dist: window position to copy from

    HuftEntry *tl, *td;
    int bl, bd;

    MemBlockPool pool;

    // Not in the classic record: how the input ended and how a failure is
    // reported once the bytes before it have been delivered.
    unsigned zero_bytes;  // zeros put into the bit buffer past the input
    bool input_ended;
    bool started;  // the first block header has been asked for
    bool failed;
};

namespace {

long default_read_func(char *buf, long size, void *) {
    return static_cast<long>(fread(buf, 1, static_cast<size_t>(size), stdin));
}

void inflate_start(InflateHandler h) {
    h->wp = 0;
    h->insize = h->inptr = 0;
    h->fixed_tl = h->fixed_td = nullptr;
    h->fixed_bl = h->fixed_bd = 0;
    h->bb = 0;
    h->bk = 0;
    h->method = -1;
    h->eof = 0;
    h->copy_leng = h->copy_dist = 0;
    h->tl = h->td = nullptr;
    h->bl = h->bd = 0;
    init_mblock(&h->pool);
    h->zero_bytes = 0;
    h->input_ended = false;
    h->started = false;
    h->failed = false;
    memset(h->inbuf + INBUFSIZ, 0, INBUF_EXTRA);
}

// Refills the whole input buffer; the first byte, or -1 when nothing came.
int fill_inbuf(InflateHandler h) {
    h->insize = 0;
    errno = 0;
    while (h->insize < INBUFSIZ) {
        long want = INBUFSIZ - h->insize;
        long got = h->read_func(reinterpret_cast<char *>(h->inbuf + h->insize), want, h->user_val);
        if (got <= 0) break;
        h->insize += static_cast<unsigned>(got > want ? want : got);
    }
    if (h->insize == 0) {
        h->input_ended = true;
        return -1;
    }
    h->inptr = 1;
    return h->inbuf[0];
}

// Makes k bits available.  Past the end of the input zero bytes stand in,
// so that a table lookup near the end can see its full width; taking any of
// them (drop_bits) is a truncation.
bool need_bits(InflateHandler h, unsigned k) {
    while (h->bk < k) {
        int c;
        if (h->inptr < h->insize) {
            c = h->inbuf[h->inptr++];
        } else if (h->input_ended || (c = fill_inbuf(h)) < 0) {
            if (h->zero_bytes >= kZeroSlack) return false;
            h->zero_bytes++;
            c = 0;
        }
        h->bb |= static_cast<unsigned long>(c) << h->bk;
        h->bk += 8;
    }
    return true;
}

bool drop_bits(InflateHandler h, unsigned k) {
    if (k + 8 * h->zero_bytes > h->bk) return false;
    h->bb >>= k;
    h->bk -= k;
    return true;
}

bool get_bits(InflateHandler h, unsigned k, unsigned *v) {
    if (!need_bits(h, k)) return false;
    *v = static_cast<unsigned>(low_bits(h->bb, k));
    return drop_bits(h, k);
}

// One code through the tables, a bit at a time from the input; NULL on an
// invalid code or a truncation.
const HuftEntry *decode_one(InflateHandler h, const HuftEntry *t, unsigned m) {
    if (!need_bits(h, m)) return nullptr;
    const HuftEntry *e = t + low_bits(h->bb, m);
    while (e->e > 16) {
        if (e->e == 99) return nullptr;
        unsigned k = e->e - 16u;
        if (!drop_bits(h, e->b) || !need_bits(h, k)) return nullptr;
        e = e->v.t + low_bits(h->bb, k);
    }
    return drop_bits(h, e->b) ? e : nullptr;
}

// Continues a match: forward byte copy, so overlapping runs repeat.
void copy_match(InflateHandler h, unsigned limit) {
    unsigned n = limit - h->wp < h->copy_leng ? limit - h->wp : h->copy_leng;
    uint8_t *w = h->slide;
    for (unsigned i = 0; i < n; i++) w[h->wp + i] = w[h->copy_dist + i];
    h->wp += n;
    h->copy_dist += n;
    h->copy_leng -= n;
}

// Continues a stored block with the whole bytes still in the bit buffer;
// the rest comes straight from the input (stored_direct).
int copy_stored(InflateHandler h, unsigned limit) {
    while (h->copy_leng > 0 && h->wp < limit && h->bk >= 8) {
        if (8 + 8 * h->zero_bytes > h->bk) return -1;
        h->slide[h->wp++] = static_cast<uint8_t>(h->bb);
        h->bb >>= 8;
        h->bk -= 8;
        h->copy_leng--;
    }
    if (h->copy_leng == 0) h->method = -1;
    return 0;
}

// A stored block's length check; its bytes follow as a pending copy.
int inflate_stored(InflateHandler h) {
    unsigned len, nlen;
    if (!drop_bits(h, h->bk & 7) || !get_bits(h, 16, &len) || !get_bits(h, 16, &nlen)) return -1;
    if (len != (~nlen & 0xFFFF)) return -1;
    h->copy_leng = len;
    if (len == 0) h->method = -1;
    return 0;
}

// Follows sub-tables from a first-level entry and drops the code's bits;
// NULL for an invalid code.  The caller has loaded enough bits.
[[gnu::always_inline]] inline const HuftEntry *take_code(const HuftEntry *e, unsigned long &bb, unsigned &bk) {
    unsigned k = e->e;
    while (k > 16) {
        if (k == 99) return nullptr;
        bb >>= e->b;
        bk -= e->b;
        e = e->v.t + low_bits(bb, k - 16);
        k = e->e;
    }
    bb >>= e->b;
    bk -= e->b;
    return e;
}

enum FastResult { FAST_STOPPED, FAST_END_OF_BLOCK, FAST_BAD };

// The hot loop: runs while a whole symbol's bits can be loaded in bulk from
// the input buffer and the longest match fits below the limit, so neither
// input nor output is tested per byte.
FastResult codes_fast(InflateHandler h, unsigned limit) {
    if (limit < kMaxMatch || h->insize - h->inptr < 8) return FAST_STOPPED;
    uint8_t *const win = h->slide;
    uint8_t *out = win + h->wp;
    uint8_t *const out_last = win + limit - kMaxMatch;
    const uint8_t *in = h->inbuf + h->inptr;
    const uint8_t *const in_last = h->inbuf + h->insize - 8;
    const HuftEntry *const tl = h->tl, *const td = h->td;
    const unsigned long lmask = (1UL << h->bl) - 1, dmask = (1UL << h->bd) - 1;
    unsigned long bb = h->bb;
    unsigned bk = h->bk;
    FastResult result = FAST_STOPPED;

    while (out <= out_last && in <= in_last) {
        // Bits above bk are either zero or the very input bits that follow,
        // so OR-ing a fresh 8-byte load over them is harmless.
        uint64_t word;
        memcpy(&word, in, 8);
        bb |= static_cast<unsigned long>(word) << bk;
        in += (63 - bk) >> 3;
        bk |= 56;

        const HuftEntry *e = take_code(tl + (bb & lmask), bb, bk);
        if (e == nullptr) goto bad;
        unsigned k = e->e;
        if (k == 16) {
            *out++ = static_cast<uint8_t>(e->v.n);
            // Literals come in runs: take a second one from the same load
            // when it needs no sub-table (at least 41 bits are left).
            e = tl + (bb & lmask);
            if (e->e == 16) {
                bb >>= e->b;
                bk -= e->b;
                *out++ = static_cast<uint8_t>(e->v.n);
            }
            continue;
        }
        if (k == 15) {
            result = FAST_END_OF_BLOCK;
            break;
        }
        unsigned len = e->v.n + static_cast<unsigned>(low_bits(bb, k));
        bb >>= k;
        bk -= k;

        e = take_code(td + (bb & dmask), bb, bk);
        if (e == nullptr || (k = e->e) > 13) goto bad;
        unsigned dist = e->v.n + static_cast<unsigned>(low_bits(bb, k));
        bb >>= k;
        bk -= k;
        if (dist > static_cast<unsigned>(out - win)) goto bad;

        const uint8_t *src = out - dist;
        if (dist >= 8) {
            // Chunks never overlap their source; the last may spill up to
            // 7 bytes past the match, into space not yet produced.
            uint8_t *o = out;
            do {
                memcpy(o, src, 8);
                o += 8;
                src += 8;
            } while (o < out + len);
        } else if (dist == 1) {
            memset(out, out[-1], len);
        } else {
            for (unsigned i = 0; i < len; i++) out[i] = src[i];
        }
        out += len;
    }
    if (false) {
    bad:
        result = FAST_BAD;
    }
    h->wp = static_cast<unsigned>(out - win);
    h->inptr = static_cast<unsigned>(in - h->inbuf);
    h->bb = low_bits(bb, bk);
    h->bk = bk;
    return result;
}

// Decodes the current block's symbols until the limit or the block's end.
int inflate_codes(InflateHandler h, unsigned limit) {
    while (h->wp < limit) {
        FastResult r = codes_fast(h, limit);
        if (r == FAST_BAD) return -1;
        if (r == FAST_END_OF_BLOCK) {
            h->method = -1;
            return 0;
        }
        if (h->wp >= limit) break;

        const HuftEntry *e = decode_one(h, h->tl, static_cast<unsigned>(h->bl));
        if (e == nullptr) return -1;
        if (e->e == 16) {
            h->slide[h->wp++] = static_cast<uint8_t>(e->v.n);
            continue;
        }
        if (e->e == 15) {
            h->method = -1;
            return 0;
        }
        unsigned extra, len, dist;
        if (!get_bits(h, e->e, &extra)) return -1;
        len = e->v.n + extra;
        e = decode_one(h, h->td, static_cast<unsigned>(h->bd));
        if (e == nullptr || e->e > 13 || !get_bits(h, e->e, &extra)) return -1;
        dist = e->v.n + extra;
        if (dist > h->wp) return -1;
        h->copy_leng = len;
        h->copy_dist = h->wp - dist;
        copy_match(h, limit);
    }
    return 0;
}

void use_tables(InflateHandler h, HuftEntry *tl, int bl, HuftEntry *td, int bd) {
    h->tl = tl;
    h->bl = bl;
    h->td = td != nullptr ? td : const_cast<HuftEntry *>(&no_distance_codes);
    h->bd = td != nullptr ? bd : 0;
}

int inflate_fixed(InflateHandler h, unsigned limit) {
    if (h->fixed_tl == nullptr) {
        unsigned l[288];
        unsigned i = 0;
        for (; i < 144; i++) l[i] = 8;
        for (; i < 256; i++) l[i] = 9;
        for (; i < 280; i++) l[i] = 7;
        for (; i < 288; i++) l[i] = 8;
        // Nine first-level bits, as for dynamic tables, keep every fixed
        // code in one lookup.
        h->fixed_bl = lbits;
        if (huft_build(l, 288, 257, cplens, cplext, &h->fixed_tl, &h->fixed_bl, nullptr) != 0) {
            huft_free(h->fixed_tl);
            h->fixed_tl = nullptr;
            return -1;
        }
        for (i = 0; i < 30; i++) l[i] = 5;
        h->fixed_bd = 5;
        if (huft_build(l, 30, 0, cpdist, cpdext, &h->fixed_td, &h->fixed_bd, nullptr) > 1) {
            huft_free(h->fixed_tl);
            h->fixed_tl = nullptr;
            return -1;
        }
    }
    use_tables(h, h->fixed_tl, h->fixed_bl, h->fixed_td, h->fixed_bd);
    return inflate_codes(h, limit);
}

int dynamic_fail(InflateHandler h, const char *message) {
    if (message != nullptr) fputs(message, stderr);
    reuse_mblock(&h->pool);
    h->tl = h->td = nullptr;
    return -1;
}

int inflate_dynamic(InflateHandler h, unsigned limit) {
    reuse_mblock(&h->pool);
    h->tl = h->td = nullptr;

    unsigned nl, nd, nb;
    if (!get_bits(h, 5, &nl) || !get_bits(h, 5, &nd) || !get_bits(h, 4, &nb)) return -1;
    nl += 257;
    nd += 1;
    nb += 4;
    if (nl > 286 || nd > 30) return -1;

    unsigned ll[286 + 30];
    for (unsigned j = 0; j < 19; j++) ll[j] = 0;
    for (unsigned j = 0; j < nb; j++) {
        if (!get_bits(h, 3, &ll[border[j]])) return -1;
    }
    HuftEntry *tl = nullptr, *td = nullptr;
    int bl = 7, bd;
    if (huft_build(ll, 19, 19, nullptr, nullptr, &tl, &bl, &h->pool) != 0 || tl == nullptr)
        return dynamic_fail(h, nullptr);

    unsigned n = nl + nd, i = 0, last = 0;
    while (i < n) {
        const HuftEntry *e = decode_one(h, tl, static_cast<unsigned>(bl));
        if (e == nullptr || e->e != 16) return dynamic_fail(h, nullptr);
        unsigned j = e->v.n, rep;
        if (j < 16) {
            ll[i++] = last = j;
            continue;
        }
        unsigned value = 0;
        if (j == 16) {
            if (!get_bits(h, 2, &rep)) return dynamic_fail(h, nullptr);
            rep += 3;
            value = last;
        } else if (j == 17) {
            if (!get_bits(h, 3, &rep)) return dynamic_fail(h, nullptr);
            rep += 3;
        } else {
            if (!get_bits(h, 7, &rep)) return dynamic_fail(h, nullptr);
            rep += 11;
        }
        if (rep > n - i) return dynamic_fail(h, nullptr);
        while (rep-- > 0) ll[i++] = value;
        last = value;
    }
    reuse_mblock(&h->pool);

    bl = lbits;
    int r = huft_build(ll, nl, 257, cplens, cplext, &tl, &bl, &h->pool);
    if (bl == 0) r = 1;
    if (r != 0) return dynamic_fail(h, r == 1 ? " incomplete literal tree\n" : nullptr);
    bd = dbits;
    r = huft_build(ll + nl, nd, 0, cpdist, cpdext, &td, &bd, &h->pool);
    if (bd == 0 && nl > 257) return dynamic_fail(h, " incomplete distance tree\n");
    if (r != 0) return dynamic_fail(h, r == 1 ? " incomplete distance tree\n" : nullptr);

    use_tables(h, tl, bl, td, bd);
    if (inflate_codes(h, limit) < 0) return dynamic_fail(h, nullptr);
    return 0;
}

// Reads the next block's header; for a stored block also its length.
int read_block_header(InflateHandler h) {
    if (!h->started) {
        // No input at all is empty data (what the compressor makes of empty
        // input), not a truncated stream.
        h->started = true;
        if (h->bk == 0 && h->inptr >= h->insize) {
            if (h->input_ended || fill_inbuf(h) < 0) {
                h->eof = 1;
                return 0;
            }
            h->inptr = 0;
        }
    }
    unsigned bits;
    if (!get_bits(h, 3, &bits)) return -1;
    h->eof = bits & 1;
    h->method = static_cast<int>(bits >> 1);
    h->tl = nullptr;
    h->copy_leng = 0;
    return h->method == 0 ? inflate_stored(h) : 0;
}

// One step of decoding into the window below the limit: a pending copy or
// a run of the current block.
int inflate_step(InflateHandler h, unsigned limit) {
    if (h->copy_leng > 0) {
        if (h->method == 0) return copy_stored(h, limit);
        copy_match(h, limit);
        if (h->wp >= limit) return 0;
    }
    switch (h->method) {
    case -1:
    case 0:
        return 0;
    case 1:
        return h->tl != nullptr ? inflate_codes(h, limit) : inflate_fixed(h, limit);
    case 2:
        return h->tl != nullptr ? inflate_codes(h, limit) : inflate_dynamic(h, limit);
    default:
        return -1;
    }
}

// Keeps the last 32 KB at the window's start once little space is left.
void slide_window(InflateHandler h, bool force = false) {
    if (h->wp < kSlideAt && !force) return;
    if (h->wp <= WSIZE) return;
    unsigned shift = h->wp - WSIZE;
    memmove(h->slide, h->slide + shift, WSIZE);
    h->wp -= shift;
    if (h->copy_leng > 0 && h->method != 0) h->copy_dist -= shift;
}

// A stored block's bytes straight into the caller's buffer, once no bits
// are left over in the bit buffer; large pieces are even read there
// directly.  The count placed, or -1 when the input ends inside the block.
// The caller puts the history into the window afterwards (keep_history).
long stored_direct(InflateHandler h, char *out, size_t room) {
    size_t n = h->copy_leng;
    if (n > room) n = room;
    if (h->inptr >= h->insize) {
        if (h->input_ended) return -1;
        if (n >= 4096) {
            if (n > INBUFSIZ) n = INBUFSIZ;
            errno = 0;
            long got = h->read_func(out, static_cast<long>(n), h->user_val);
            if (got <= 0) {
                h->input_ended = true;
                return -1;
            }
            if (static_cast<size_t>(got) < n) n = static_cast<size_t>(got);
            h->copy_leng -= static_cast<unsigned>(n);
            if (h->copy_leng == 0) h->method = -1;
            return static_cast<long>(n);
        }
        if (fill_inbuf(h) < 0) return -1;
        h->inptr = 0;
    }
    if (n > h->insize - h->inptr) n = h->insize - h->inptr;
    memcpy(out, h->inbuf + h->inptr, n);
    h->inptr += static_cast<unsigned>(n);
    h->copy_leng -= static_cast<unsigned>(n);
    if (h->copy_leng == 0) h->method = -1;
    return static_cast<long>(n);
}

// Appends bytes produced outside the window to its history.
void keep_history(InflateHandler h, const char *p, size_t n) {
    if (n >= WSIZE) {
        memcpy(h->slide, p + n - WSIZE, WSIZE);
        h->wp = WSIZE;
        return;
    }
    if (h->wp + n > kWindow) slide_window(h, true);
    memcpy(h->slide + h->wp, p, n);
    h->wp += static_cast<unsigned>(n);
}

}  // namespace

InflateHandler open_inflate_handler(HandlerReadFunc read_func, void *user_val) {
    auto *h = static_cast<InflateHandler>(safe_malloc(sizeof(InflateHandler_t)));
    h->user_val = user_val;
    h->read_func = read_func != nullptr ? read_func : default_read_func;
    inflate_start(h);
    return h;
}

long zip_inflate(InflateHandler h, char *buf, long size) {
    if (h == nullptr || size < 0 || (size > 0 && buf == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    if (h->failed) return -1;
    long n = 0, direct_from = -1;
    int r = 0;
    while (n < size && r == 0) {
        if (h->method == -1) {
            if (h->eof) break;
            r = read_block_header(h);
            continue;
        }
        if (h->method == 0 && h->copy_leng > 0 && h->bk == 0) {
            if (direct_from < 0) direct_from = n;
            long got = stored_direct(h, buf + n, static_cast<size_t>(size - n));
            if (got < 0) {
                r = -1;
            } else {
                n += got;
            }
            continue;
        }
        if (direct_from >= 0) {
            keep_history(h, buf + direct_from, static_cast<size_t>(n - direct_from));
            direct_from = -1;
        }
        slide_window(h);
        unsigned start = h->wp;
        size_t room = static_cast<size_t>(size - n);
        unsigned limit = room < kWindow - start ? start + static_cast<unsigned>(room) : kWindow;
        r = inflate_step(h, limit);
        memcpy(buf + n, h->slide + start, h->wp - start);
        n += h->wp - start;
    }
    if (direct_from >= 0) keep_history(h, buf + direct_from, static_cast<size_t>(n - direct_from));
    if (r < 0) {
        // The bytes before the fault are the caller's; the fault comes with
        // the next call.
        h->failed = true;
        return n > 0 ? n : -1;
    }
    return n;
}

void close_inflate_handler(InflateHandler h) {
    if (h == nullptr) return;
    huft_free(h->fixed_tl);
    huft_free(h->fixed_td);
    reuse_mblock(&h->pool);
    free(h);
}
