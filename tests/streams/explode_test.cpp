// Explode decoder: members made by a small implode encoder written here,
// checked with Info-ZIP's unzip for the four variants, then decoded from
// their raw member data; hand-built trees and truncation for the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "streams/explode.h"

using namespace codec_fixture;

namespace {

// ---- Implode encoder (the test's own; greedy matches over a hash chain).

struct Tree {
    std::vector<int> len;
    std::vector<unsigned> code;
};

// Canonical codes in the order huft_build assigns them.
Tree make_tree(std::vector<int> len) {
    Tree t{std::move(len), {}};
    t.code.assign(t.len.size(), 0);
    unsigned next = 0;
    for (int l = 1; l <= 16; l++) {
        for (size_t s = 0; s < t.len.size(); s++)
            if (t.len[s] == l) t.code[s] = next++;
        next <<= 1;
    }
    return t;
}

// Lengths in three bands that fill the code space exactly.
std::vector<int> banded(size_t n, size_t a, int la, size_t b, int lb, int lc) {
    std::vector<int> len(n, lc);
    for (size_t i = 0; i < a; i++) len[i] = la;
    for (size_t i = a; i < a + b; i++) len[i] = lb;
    return len;
}

Tree literal_tree() { return make_tree(banded(256, 64, 7, 64, 8, 9)); }       // .5 + .25 + .25
Tree length_tree() { return make_tree(banded(64, 16, 5, 16, 6, 7)); }
Tree distance_tree() { return make_tree(banded(64, 32, 7, 16, 6, 5)); }

void put_list(LsbBitWriter &bw, const std::vector<int> &len) {
    std::vector<uint8_t> runs;
    for (size_t i = 0; i < len.size();) {
        size_t j = i;
        while (j < len.size() && len[j] == len[i] && j - i < 16) j++;
        runs.push_back(static_cast<uint8_t>(((j - i - 1) << 4) | static_cast<size_t>(len[i] - 1)));
        i = j;
    }
    bw.put_byte(static_cast<uint8_t>(runs.size() - 1));
    for (uint8_t r : runs) bw.put_byte(r);
}

// Codes are sent inverted, most significant bit first.
void put_code(LsbBitWriter &bw, const Tree &t, size_t sym) {
    for (int i = t.len[sym] - 1; i >= 0; i--) bw.put(((~t.code[sym]) >> i) & 1, 1);
}

struct Implode {
    bool lit;
    bool window8k;
    Tree lt = literal_tree(), ln = length_tree(), dt = distance_tree();
    LsbBitWriter bw;

    Implode(bool l, bool w) : lit(l), window8k(w) {
        if (lit) put_list(bw, lt.len);
        put_list(bw, ln.len);
        put_list(bw, dt.len);
    }
    unsigned low_bits() const { return window8k ? 7 : 6; }
    unsigned min_match() const { return lit ? 3 : 2; }
    unsigned max_match() const { return min_match() + 63 + 255; }
    unsigned window() const { return window8k ? 8192 : 4096; }

    void literal(uint8_t c) {
        bw.put(1, 1);
        if (lit)
            put_code(bw, lt, c);
        else
            bw.put(c, 8);
    }
    void match(unsigned len, unsigned dist) {
        bw.put(0, 1);
        unsigned dm1 = dist - 1;
        bw.put(dm1 & ((1U << low_bits()) - 1), static_cast<int>(low_bits()));
        put_code(bw, dt, dm1 >> low_bits());
        unsigned lc = len - min_match();
        if (lc >= 63) {
            put_code(bw, ln, 63);
            bw.put(lc - 63, 8);
        } else {
            put_code(bw, ln, lc);
        }
    }
    void compress(const Bytes &d) {
        std::vector<long> head(1 << 16, -1), prev(d.size(), -1);
        auto hash = [&](size_t i) { return (d[i] << 8 ^ d[i + 1] << 4 ^ d[i + 2]) & 0xFFFF; };
        for (size_t i = 0; i < d.size();) {
            unsigned best = 0, best_dist = 0;
            if (i + 3 <= d.size()) {
                int steps = 0;
                for (long p = head[hash(i)]; p >= 0 && i - static_cast<size_t>(p) <= window() && steps < 64;
                     p = prev[static_cast<size_t>(p)], steps++) {
                    unsigned l = 0;
                    while (i + l < d.size() && l < max_match() && d[static_cast<size_t>(p) + l] == d[i + l]) l++;
                    if (l > best) best = l, best_dist = static_cast<unsigned>(i - static_cast<size_t>(p));
                }
            }
            // Two-byte matches exist only without a literal tree.
            if (!lit && best < 2 && i >= 1 && i + 2 <= d.size() && i >= 2 && d[i - 2] == d[i] && d[i - 1] == d[i + 1])
                best = 2, best_dist = 2;
            size_t step = 1;
            if (best >= min_match()) {
                match(best, best_dist);
                step = best;
            } else {
                literal(d[i]);
            }
            for (size_t k = 0; k < step; k++, i++) {
                if (i + 3 <= d.size()) {
                    prev[i] = head[hash(i)];
                    head[hash(i)] = static_cast<long>(i);
                }
            }
        }
    }
    int method() const { return (lit ? 0 : 2) + (window8k ? 0 : 1); }
    uint16_t zip_flags() const { return static_cast<uint16_t>((window8k ? 2 : 0) | (lit ? 4 : 0)); }
};

uint32_t crc32(const Bytes &d) {
    uint32_t c = 0xFFFFFFFFU;
    for (uint8_t b : d) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1)));
    }
    return ~c;
}

void le(Bytes &o, uint32_t v, int n) {
    for (int i = 0; i < n; i++) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-member zip archive with an imploded member "m.bin".
Bytes zip_archive(const Bytes &packed, const Bytes &data, uint16_t flags) {
    Bytes z;
    const std::string name = "m.bin";
    auto common = [&](Bytes &o) {
        le(o, 10, 2);
        le(o, flags, 2);
        le(o, 6, 2);
        le(o, 0, 2);
        le(o, 0x21, 2);
        le(o, crc32(data), 4);
        le(o, static_cast<uint32_t>(packed.size()), 4);
        le(o, static_cast<uint32_t>(data.size()), 4);
        le(o, static_cast<uint32_t>(name.size()), 2);
        le(o, 0, 2);
    };
    le(z, 0x04034b50, 4);
    common(z);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), packed.begin(), packed.end());
    size_t cd = z.size();
    le(z, 0x02014b50, 4);
    le(z, 10, 2);
    common(z);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0, 2);
    le(z, 0, 4);
    le(z, 0, 4);
    z.insert(z.end(), name.begin(), name.end());
    size_t cd_size = z.size() - cd;
    le(z, 0x06054b50, 4);
    le(z, 0, 4);
    le(z, 1, 2);
    le(z, 1, 2);
    le(z, static_cast<uint32_t>(cd_size), 4);
    le(z, static_cast<uint32_t>(cd), 4);
    le(z, 0, 2);
    return z;
}

// The member data as a zip reader finds it, from the local header.
Bytes member_data(const Bytes &z) {
    size_t name_len = read_le(z, 26, 2), extra_len = read_le(z, 28, 2);
    size_t size = read_le(z, 18, 4);
    size_t start = 30 + name_len + extra_len;
    return Bytes(z.begin() + static_cast<long>(start), z.begin() + static_cast<long>(start + size));
}

DecodeResult decode(int method, const Bytes &packed, long compsize, long origsize, long bufsize,
                    Source *src_out = nullptr) {
    Source src{&packed};
    ExplodeHandler h = open_explode_handler(source_read, method, compsize, origsize, &src);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    DecodeResult r = decode_all(h, explode, bufsize);
    close_explode_handler(h);
    if (src_out != nullptr) *src_out = src;
    return r;
}

struct Variant {
    bool lit, window8k;
};
const Variant VARIANTS[] = {{true, true}, {true, false}, {false, true}, {false, false}};

class ExplodeVariants : public testing::TestWithParam<Variant> {};

TEST_P(ExplodeVariants, UnzipAgreesAndTheDecoderRestoresTheData) {
    // Past the 32K ring, with repeats near the window limits and the
    // longest matches.
    Bytes data = sample_data(70000, 21);
    data.insert(data.end(), 1000, 'r');
    Implode enc(GetParam().lit, GetParam().window8k);
    enc.compress(data);
    Bytes zip = zip_archive(enc.bw.out, data, enc.zip_flags());
    if (tool_exists("unzip")) {
        ScratchDir dir;
        write_file(dir.file("a.zip"), zip);
        ASSERT_EQ(system(("unzip -p " + dir.file("a.zip") + " m.bin > " + dir.file("out") + " 2>/dev/null").c_str()), 0);
        ASSERT_TRUE(read_file(dir.file("out")) == data) << "unzip disagrees with the test encoder";
    } else {
        std::fprintf(stderr, "unzip missing (package unzip): the encoder is not cross-checked\n");
    }
    Bytes packed = member_data(zip);
    write_fuzz_seed("explode" + std::to_string(enc.method()), static_cast<uint8_t>(enc.method()), 20000,
                    Bytes(packed.begin(), packed.begin() + std::min<long>(static_cast<long>(packed.size()), 15000)));
    for (long bufsize : {1L, 1000L, 65536L}) {
        DecodeResult r = decode(enc.method(), packed, static_cast<long>(packed.size()),
                                static_cast<long>(data.size()), bufsize);
        EXPECT_FALSE(r.failed) << bufsize;
        EXPECT_TRUE(r.out == data) << bufsize << " got " << r.out.size();
    }
    // A compressed size above 200000 widens the distance lookup only.
    DecodeResult wide = decode(enc.method(), packed, 300000, static_cast<long>(data.size()), 4096);
    EXPECT_TRUE(wide.out == data);
}

TEST_P(ExplodeVariants, TruncationAtEveryOffsetFails) {
    Bytes data = sample_data(600, 4);
    Implode enc(GetParam().lit, GetParam().window8k);
    enc.compress(data);
    const Bytes &packed = enc.bw.out;
    for (size_t cut = 0; cut < packed.size(); cut++) {
        Bytes part(packed.begin(), packed.begin() + static_cast<long>(cut));
        DecodeResult r = decode(enc.method(), part, static_cast<long>(cut), static_cast<long>(data.size()), 100);
        ASSERT_TRUE(r.failed) << "cut " << cut;
        ASSERT_LE(r.out.size(), data.size());
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << "cut " << cut;
    }
}

TEST_P(ExplodeVariants, CompressedSizeLimitsTheInput) {
    Bytes data = sample_data(3000, 8);
    Implode enc(GetParam().lit, GetParam().window8k);
    enc.compress(data);
    Bytes padded = enc.bw.out;
    padded.insert(padded.end(), 5000, 0);
    Source src{&padded};
    DecodeResult r = decode(enc.method(), padded, static_cast<long>(enc.bw.out.size()),
                            static_cast<long>(data.size()), 512, &src);
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(src.delivered, enc.bw.out.size());
}

INSTANTIATE_TEST_SUITE_P(Methods, ExplodeVariants, testing::ValuesIn(VARIANTS),
                         [](const testing::TestParamInfo<Variant> &i) {
                             return std::string(i.param.lit ? "Lit" : "NoLit") + (i.param.window8k ? "8K" : "4K");
                         });

TEST(Explode, LongestMatchAndMatchBeforeTheStart) {
    // A match reaching before the first byte yields zeros; length code 63
    // with 255 extra gives 321 bytes with a literal tree.
    Implode enc(true, true);
    enc.literal('a');
    enc.match(4, 100);  // 99 bytes before the start: zeros
    enc.match(321, 1);
    Bytes want = {'a', 0, 0, 0, 0};
    want.insert(want.end(), 321, 0);
    for (long bufsize : {1L, 3L, 1000L}) {
        DecodeResult r = decode(0, enc.bw.out, static_cast<long>(enc.bw.out.size()), 326, bufsize);
        EXPECT_FALSE(r.failed);
        EXPECT_TRUE(r.out == want) << bufsize;
    }
}

TEST(Explode, FinalMatchStopsAtTheOriginalSize) {
    Implode enc(false, false);
    enc.literal('x');
    enc.match(300, 1);
    DecodeResult r = decode(3, enc.bw.out, static_cast<long>(enc.bw.out.size()), 50, 7);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == Bytes(50, 'x'));
}

TEST(Explode, SizeZeroAndEmptyMember) {
    Implode enc(true, false);
    Bytes none;
    Source src{&none};
    ExplodeHandler h = open_explode_handler(source_read, 1, 0, 10, &src);
    char buf[8];
    EXPECT_EQ(explode(h, buf, 0), 0);  // no work, nothing read
    EXPECT_EQ(src.calls_after_end, 0);
    close_explode_handler(h);
    DecodeResult r = decode(1, enc.bw.out, static_cast<long>(enc.bw.out.size()), 0, 8);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(open_explode_handler(source_read, 4, 0, 0, &src), nullptr);
}

TEST(Explode, BytesBeforeAnErrorComeFirst) {
    Implode enc(true, true);
    for (char c : std::string("hello")) enc.literal(static_cast<uint8_t>(c));
    Bytes cut = enc.bw.out;  // the sixth byte is missing
    Source src{&cut};
    ExplodeHandler h = open_explode_handler(source_read, 0, static_cast<long>(cut.size()), 6, &src);
    char buf[16];
    ASSERT_EQ(explode(h, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(explode(h, buf, sizeof buf), -1);
    EXPECT_EQ(explode(h, buf, sizeof buf), -1);
    close_explode_handler(h);
}

// Trees that must fail the member at the start.
struct BadTrees {
    const char *name;
    Bytes lists;  // the list bytes of a method without literal tree
};

Bytes good_list() {
    LsbBitWriter bw;
    put_list(bw, length_tree().len);
    return bw.out;
}

Bytes with_lengths(const Bytes &first) {
    Bytes b = first;
    Bytes g = good_list();
    b.insert(b.end(), g.begin(), g.end());
    return b;
}

const BadTrees BAD_TREES[] = {
    {"run past the list", with_lengths({0x04, 0xF5, 0xF5, 0xF5, 0xF5, 0x05})},
    {"runs short of the list", with_lengths({0x00, 0x35})},
    {"incomplete set", with_lengths({0x03, 0xF6, 0xF6, 0xF6, 0xF5})},   // 48 x 7 bits + 16 x 6 bits
    {"over-subscribed set", with_lengths({0x03, 0xF4, 0xF4, 0xF4, 0xF4})},  // 64 x 5 bits
    {"list cut short", {0x03, 0xF5, 0xF5}},
    {"empty input", {}},
};

class ExplodeBadTrees : public testing::TestWithParam<BadTrees> {};

TEST_P(ExplodeBadTrees, FailTheMember) {
    Bytes in = GetParam().lists;
    DecodeResult r = decode(2, in, static_cast<long>(in.size()), 100, 64);
    EXPECT_TRUE(r.failed) << GetParam().name;
    EXPECT_TRUE(r.out.empty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplodeBadTrees, testing::ValuesIn(BAD_TREES),
                         [](const testing::TestParamInfo<BadTrees> &i) {
                             std::string s;
                             for (const char *p = i.param.name; *p; p++) s += isalnum(*p) ? *p : '_';
                             return s;
                         });

}  // namespace
