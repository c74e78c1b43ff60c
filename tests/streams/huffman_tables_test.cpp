// The decoding-table builder: result codes, and that every code of a set
// decodes to its value with its own length through the tables.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "streams/inflate.h"

namespace {

struct Decoded {
    const HuftEntry *entry;
    unsigned bits;  // total bits consumed
};

// Walks the tables the way the decoders do, from a bit buffer whose low
// bits come first.
Decoded walk(const HuftEntry *t, int m, unsigned long buf) {
    unsigned used = 0;
    const HuftEntry *e = t + (buf & ((1UL << m) - 1));
    while (e->e > 16 && e->e != 99) {
        buf >>= e->b;
        used += e->b;
        e = e->v.t + (buf & ((1UL << (e->e - 16)) - 1));
    }
    return {e, used + e->b};
}

// RFC 1951 canonical codes, bit-reversed as they arrive in the bit buffer.
std::vector<unsigned long> reversed_codes(const std::vector<unsigned> &len) {
    unsigned count[17] = {}, next[17] = {};
    for (unsigned l : len) count[l]++;
    count[0] = 0;
    for (int b = 1; b <= 16; b++) next[b] = (next[b - 1] + count[b - 1]) << 1;
    std::vector<unsigned long> out(len.size(), 0);
    for (size_t i = 0; i < len.size(); i++) {
        if (len[i] == 0) continue;
        unsigned c = next[len[i]]++, r = 0;
        for (unsigned b = 0; b < len[i]; b++) r |= ((c >> b) & 1) << (len[i] - 1 - b);
        out[i] = r;
    }
    return out;
}

int build(std::vector<unsigned> len, unsigned s, HuftEntry **t, int *m, MemBlockPool *pool = nullptr,
          const uint16_t *d = nullptr, const uint16_t *e = nullptr) {
    return huft_build(len.data(), static_cast<unsigned>(len.size()), s, d, e, t, m, pool);
}

// Checks that each code decodes to its value, whatever bits follow it.
void expect_decodes(const std::vector<unsigned> &len, const HuftEntry *t, int m) {
    auto codes = reversed_codes(len);
    std::mt19937 rng(7);
    for (size_t v = 0; v < len.size(); v++) {
        if (len[v] == 0) continue;
        for (int trial = 0; trial < 4; trial++) {
            unsigned long buf = codes[v] | (static_cast<unsigned long>(rng()) << len[v]);
            Decoded r = walk(t, m, buf);
            ASSERT_EQ(r.entry->v.n, v) << "value " << v;
            ASSERT_EQ(r.bits, len[v]) << "value " << v;
        }
    }
}

std::vector<unsigned> fixed_literal_lengths() {
    std::vector<unsigned> l(288);
    for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

TEST(HuftBuild, ResultCodes) {
    struct Case {
        const char *name;
        std::vector<unsigned> len;
        int result;
    } cases[] = {
        {"complete", {2, 2, 2, 2}, 0},
        {"complete mixed", {1, 2, 3, 3}, 0},
        {"single one-bit code counts as complete", {0, 1, 0}, 0},
        {"incomplete", {2, 2, 2, 0}, 1},
        {"single two-bit code", {2}, 1},
        {"over-subscribed", {1, 1, 1}, 2},
        {"over-subscribed long", {1, 2, 2, 3}, 2},
        {"length past 16", {17, 1}, 2},
        {"length 16 accepted", {1, 16}, 1},
    };
    for (const Case &c : cases) {
        HuftEntry *t = nullptr;
        int m = 9;
        EXPECT_EQ(build(c.len, 256, &t, &m), c.result) << c.name;
        if (c.result <= 1) {
            EXPECT_NE(t, nullptr) << c.name;
        } else {
            EXPECT_EQ(t, nullptr) << c.name;
        }
        huft_free(t);
    }
}

TEST(HuftBuild, NoCodesGivesNoTable) {
    HuftEntry *t = reinterpret_cast<HuftEntry *>(1);
    int m = 9;
    EXPECT_EQ(build({0, 0, 0}, 0, &t, &m), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(m, 0);
}

TEST(HuftBuild, AlphabetLargerThanDeflatesIsRefused) {
    std::vector<unsigned> len(289, 9);
    HuftEntry *t = nullptr;
    int m = 9;
    EXPECT_EQ(build(len, 257, &t, &m), 2);
    EXPECT_EQ(t, nullptr);
}

TEST(HuftBuild, LookupBitsAreClampedToTheUsedLengths) {
    struct Case {
        int wanted;
        int got;
    } cases[] = {{0, 7}, {7, 7}, {8, 8}, {9, 9}, {12, 9}};
    for (const Case &c : cases) {
        HuftEntry *t = nullptr;
        int m = c.wanted;
        ASSERT_EQ(build(fixed_literal_lengths(), 288, &t, &m), 0);
        EXPECT_EQ(m, c.got) << "wanted " << c.wanted;
        expect_decodes(fixed_literal_lengths(), t, m);
        huft_free(t);
    }
}

TEST(HuftBuild, KindsComeFromValuesBasesAndExtras) {
    static const uint16_t base[] = {3, 4, 5, 100};
    static const uint16_t extra[] = {0, 1, 2, 99};
    std::vector<unsigned> len = {3, 3, 3, 3, 3, 3, 3, 3};
    HuftEntry *t = nullptr;
    int m = 3;
    // Values 0..3 are literal-like, 4..7 take base and kind from the tables.
    ASSERT_EQ(build(len, 4, &t, &m, nullptr, base, extra), 0);
    auto codes = reversed_codes(len);
    for (unsigned v = 0; v < 8; v++) {
        Decoded r = walk(t, m, codes[v]);
        if (v < 4) {
            EXPECT_EQ(r.entry->e, 16);
            EXPECT_EQ(r.entry->v.n, v);
        } else {
            EXPECT_EQ(r.entry->e, extra[v - 4]);
            EXPECT_EQ(r.entry->v.n, base[v - 4]);
        }
    }
    huft_free(t);

    std::vector<unsigned> lit(257, 0);
    lit[65] = 1;
    lit[256] = 1;
    m = 9;
    ASSERT_EQ(build(lit, 257, &t, &m), 0);
    EXPECT_EQ(walk(t, m, 0).entry->e, 16);
    EXPECT_EQ(walk(t, m, 0).entry->v.n, 65);
    EXPECT_EQ(walk(t, m, 1).entry->e, 15);
    huft_free(t);
}

TEST(HuftBuild, LongCodesDecodeThroughSubTables) {
    // A skewed complete set with codes up to 15 bits, like real dynamic
    // blocks, at the decoders' lookup bits and a few others.
    std::vector<unsigned> len;
    for (unsigned l = 1; l < 15; l++) len.push_back(l);
    len.push_back(15);
    len.push_back(15);
    for (int m0 : {1, 5, 6, 7, 9, 15}) {
        HuftEntry *t = nullptr;
        int m = m0;
        ASSERT_EQ(build(len, 256, &t, &m), 0);
        EXPECT_EQ(m, m0);
        expect_decodes(len, t, m);
        huft_free(t);
    }
}

TEST(HuftBuild, RandomCompleteSetsDecodeFromPoolAndHeap) {
    std::mt19937 rng(11);
    MemBlockPool pool;
    init_mblock(&pool);
    for (int round = 0; round < 200; round++) {
        // Split code space at random until the set is complete.
        unsigned n = 2 + rng() % 287;
        std::vector<unsigned> len(n, 0);
        len[0] = len[1] = 1;
        unsigned used = 2;
        while (used < n) {
            unsigned i = rng() % used;
            if (len[i] >= 15) break;
            len[i]++;
            len[used++] = len[i];
        }
        std::shuffle(len.begin(), len.begin() + used, rng);
        for (MemBlockPool *p : {static_cast<MemBlockPool *>(nullptr), &pool}) {
            HuftEntry *t = nullptr;
            int m = 1 + rng() % 12;
            ASSERT_EQ(build(len, 288, &t, &m, p), 0) << "round " << round;
            expect_decodes(len, t, m);
            if (p == nullptr) huft_free(t);
        }
        reuse_mblock(&pool);
    }
}

TEST(HuftBuild, UnusedCodesOfAnIncompleteSetAreInvalid) {
    // Three 2-bit codes: the fourth code 11 must decode as invalid.
    std::vector<unsigned> len = {2, 2, 2};
    HuftEntry *t = nullptr;
    int m = 2;
    ASSERT_EQ(build(len, 256, &t, &m), 1);
    expect_decodes(len, t, m);
    EXPECT_EQ(walk(t, m, 3).entry->e, 99);
    huft_free(t);

    // An incomplete set with a long code: the free space past it is invalid
    // in the sub-tables too.
    std::vector<unsigned> deep = {1, 2, 3, 12};
    m = 4;
    ASSERT_EQ(build(deep, 256, &t, &m), 1);
    expect_decodes(deep, t, m);
    auto codes = reversed_codes(deep);
    EXPECT_EQ(walk(t, m, codes[3] ^ (1UL << 11)).entry->e, 99);
    huft_free(t);
}

}  // namespace
