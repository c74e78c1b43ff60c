// Decoding tables for canonical Huffman codes, shared by the inflate and
// explode decoders.  A table is indexed by the low bits of the bit buffer
// (codes arrive bit-reversed); codes longer than a table's bits continue in
// sub-tables.  Every table has one hidden entry in front that links the
// tables of one build, so a heap-built set is freed from its first table.
#include <cstdlib>

#include "streams/inflate.h"
#include "support/memory.h"

namespace {

constexpr unsigned kMaxBits = 16;    // longest code any caller may give
constexpr unsigned kMaxCodes = 288;  // largest alphabet (deflate literal/length)
constexpr uint8_t kInvalid = 99;

struct Level {
    HuftEntry *table;
    unsigned covered;  // bits consumed by the tables above this one
    unsigned bits;     // index bits of this table
    unsigned prefix;   // the low `covered` bits shared by all its codes
};

unsigned low_mask(unsigned bits) { return (1u << bits) - 1; }

unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; i++, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

HuftEntry *new_table(unsigned bits, MemBlockPool *pool) {
    size_t count = (static_cast<size_t>(1) << bits) + 1;
    size_t bytes = count * sizeof(HuftEntry);
    auto *p = static_cast<HuftEntry *>(pool != nullptr ? new_segment(pool, bytes) : safe_malloc(bytes));
    if (p == nullptr) return nullptr;
    p[0].e = 0;
    p[0].b = 0;
    p[0].v.t = nullptr;
    // Slots that no code reaches stay invalid, as if an incomplete set had
    // been padded with codes of the longest length.
    for (size_t i = 1; i < count; i++) {
        p[i].e = kInvalid;
        p[i].b = static_cast<uint8_t>(bits);
        p[i].v.t = nullptr;
    }
    return p + 1;
}

}  // namespace

int huft_build(unsigned *b, unsigned n, unsigned s, const uint16_t *d, const uint16_t *e, HuftEntry **t, int *m,
               MemBlockPool *pool) {
    *t = nullptr;
    if (n > kMaxCodes) return 2;
    unsigned count[kMaxBits + 1] = {};
    for (unsigned i = 0; i < n; i++) {
        if (b[i] > kMaxBits) return 2;
        count[b[i]]++;
    }
    if (count[0] == n) {
        *m = 0;
        return 0;
    }

    unsigned k = 1, g = kMaxBits;
    while (count[k] == 0) k++;
    while (count[g] == 0) g--;
    unsigned l = *m < static_cast<int>(k) ? k : static_cast<unsigned>(*m);
    if (l > g) l = g;

    // Code space left at each length; negative means more codes than fit.
    long left = 1L << k;
    for (unsigned j = k; j < g; j++, left <<= 1) {
        if ((left -= count[j]) < 0) return 2;
    }
    if ((left -= count[g]) < 0) return 2;

    // Values sorted by length, in value order within a length.
    unsigned offset[kMaxBits + 2] = {};
    for (unsigned j = 1; j <= kMaxBits; j++) offset[j + 1] = offset[j] + count[j];
    unsigned sorted[kMaxCodes];
    for (unsigned i = 0; i < n; i++) {
        if (b[i] != 0) sorted[offset[b[i]]++] = i;
    }
    unsigned used = n - count[0];

    // Canonical first code of each length.
    unsigned next_code[kMaxBits + 1] = {};
    for (unsigned j = 2; j <= kMaxBits; j++) next_code[j] = (next_code[j - 1] + count[j - 1]) << 1;
    // Codes not yet placed per length, the padding of an incomplete set
    // counted at the longest length; this steers the sizes of sub-tables.
    unsigned pending[kMaxBits + 1];
    for (unsigned j = 0; j <= kMaxBits; j++) pending[j] = count[j];
    pending[g] += static_cast<unsigned>(left);

    unsigned eob_len = (n > 256) ? b[256] : 0;
    Level stack[kMaxBits + 1];
    int h = -1;
    HuftEntry *first = nullptr, *last = nullptr;

    for (unsigned idx = 0; idx < used; idx++) {
        unsigned v = sorted[idx];
        unsigned len = b[v];
        unsigned rev = reverse_bits(next_code[len]++, len);

        while (h > 0 && (rev & low_mask(stack[h].covered)) != stack[h].prefix) h--;
        while (h < 0 || len > stack[h].covered + stack[h].bits) {
            unsigned w = h < 0 ? 0 : stack[h].covered + stack[h].bits;
            unsigned limit = g - w < l ? g - w : l;
            unsigned j = len - w < limit ? len - w : limit;
            unsigned start = j;
            long free_slots = 1L << j;
            for (unsigned x = w + 1; x <= w + j; x++) free_slots -= static_cast<long>(pending[x]) << (w + j - x);
            while (free_slots > 0 && j < limit) {
                j++;
                free_slots = 2 * free_slots - pending[w + j];
            }
            if (eob_len > w + start && eob_len < w + j) j = eob_len - w;

            HuftEntry *tab = new_table(j, pool);
            if (tab == nullptr) {
                huft_free(first);
                *t = nullptr;
                return 3;
            }
            if (last != nullptr) {
                last[-1].v.t = tab;
            } else {
                first = tab;
            }
            last = tab;
            if (h >= 0) {
                HuftEntry &link = stack[h].table[(rev >> stack[h].covered) & low_mask(stack[h].bits)];
                link.e = static_cast<uint8_t>(16 + j);
                link.b = static_cast<uint8_t>(stack[h].bits);
                link.v.t = tab;
            }
            h++;
            stack[h] = Level{tab, w, j, rev & low_mask(w)};
        }

        const Level &cur = stack[h];
        HuftEntry ent;
        ent.b = static_cast<uint8_t>(len - cur.covered);
        if (v < s) {
            ent.e = v == 256 ? 15 : 16;
            ent.v.n = static_cast<uint16_t>(v);
        } else {
            ent.e = static_cast<uint8_t>(e[v - s]);
            ent.v.n = d[v - s];
        }
        unsigned step = 1u << (len - cur.covered);
        for (unsigned i = rev >> cur.covered; i < (1u << cur.bits); i += step) cur.table[i] = ent;
        pending[len]--;
    }

    *t = first;
    *m = static_cast<int>(stack[0].bits);
    return (left != 0 && g != 1) ? 1 : 0;
}

int huft_free(HuftEntry *t) {
    while (t != nullptr) {
        HuftEntry *hidden = t - 1;
        t = hidden->v.t;
        free(hidden);
    }
    return 0;
}
