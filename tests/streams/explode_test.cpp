// Explode decoder: members made by the tests' small implode encoder,
// checked with Info-ZIP's unzip for the four variants, then decoded from
// their raw member data; hand-built trees and truncation for the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec_fixture.h"
#include "implode_encoder.h"
#include "streams/explode.h"

using namespace codec_fixture;

namespace {

// Bit-by-bit CRC-32 as zip uses it, low bit first. The term 0U - (c & 1) is all ones when the bit
// about to be shifted out is set and zero otherwise, so the polynomial is applied only then. Empty
// input gives 0.
uint32_t crc32(const Bytes &d) {
    uint32_t c = 0xFFFFFFFFU;
    for (uint8_t b : d) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1)));
    }
    return ~c;
}

// Appends the low n bytes of v, lowest first: le(o, 0x1234, 2) adds 34 12. With n at most 4 the
// shift stays below the width of v.
void le(Bytes &o, uint32_t v, int n) {
    for (int i = 0; i < n; i++) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-member zip archive with an imploded member "m.bin".
Bytes zip_archive(const Bytes &packed, const Bytes &data, uint16_t flags) {
    Bytes z;
    const std::string name = "m.bin";
    // These 26 bytes stand in the same order in the local and the central header, from the version
    // needed to the extra-field length. Together with the 4-byte signature they make the 30-byte
    // local header that member_data steps over.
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
    // The end record needs this offset and the directory's size, so each is taken before the bytes
    // that follow are appended.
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
    // For the name m.bin and no extra field this is 30 + 5 + 0 = 35.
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
    // The run is longer than one match can be, so the greedy encoder has to send several matches
    // of the top length.
    data.insert(data.end(), 1000, 'r');
    Implode enc(GetParam().lit, GetParam().window8k);
    enc.compress(data);
    Bytes zip = zip_archive(enc.bw.out, data, enc.zip_flags());
    // Without unzip the rest only shows that encoder and decoder agree with each other, so an
    // error common to both would pass.
    if (tool_exists("unzip")) {
        ScratchDir dir;
        write_file(dir.file("a.zip"), zip);
        ASSERT_EQ(system(("unzip -p " + dir.file("a.zip") + " m.bin > " + dir.file("out") + " 2>/dev/null").c_str()), 0);
        ASSERT_TRUE(read_file(dir.file("out")) == data) << "unzip disagrees with the test encoder";
    } else {
        std::fprintf(stderr, "unzip missing (package unzip): the encoder is not cross-checked\n");
    }
    Bytes packed = member_data(zip);
    for (long bufsize : {1L, 1000L, 65536L}) {
        DecodeResult r = decode(enc.method(), packed, static_cast<long>(packed.size()),
                                static_cast<long>(data.size()), bufsize);
        EXPECT_FALSE(r.failed) << bufsize;
        EXPECT_TRUE(r.out == data) << bufsize << " got " << r.out.size();
    }
    // A compressed size above 200000 widens the distance lookup only.
    DecodeResult wide = decode(enc.method(), packed, 300000, static_cast<long>(data.size()), 4096);
    // The declared 300000 bytes exceed what the source holds. Decoding still has to succeed,
    // because it ends once the original size is reached.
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
        // This must abort the test before std::equal, which would otherwise read past the end of
        // data.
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
    // Equality checks both sides: every declared byte was fetched, and none of the 5000 padding
    // bytes.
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
        // The original size 326 is 1 literal byte plus 4 and 321 match bytes. The last match
        // copies the zero just before it, so everything after the first byte is zero.
        DecodeResult r = decode(0, enc.bw.out, static_cast<long>(enc.bw.out.size()), 326, bufsize);
        EXPECT_FALSE(r.failed);
        EXPECT_TRUE(r.out == want) << bufsize;
    }
}

TEST(Explode, FinalMatchStopsAtTheOriginalSize) {
    Implode enc(false, false);
    enc.literal('x');
    enc.match(300, 1);
    // The stream codes 1 + 300 = 301 bytes, but the decoder is told 50, so it must cut the match
    // after 49 bytes and still report success.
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
    // The encoder's constructor has already written the trees, so this input is valid lists with
    // no coded data, and size 0 must end without an error.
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
    // The bytes decoded so far come back first as a short count. The error is reported by the next
    // call and then repeats.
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

// Puts the list under test where the length tree is read and a valid 64-code list behind it for
// the distance tree, so only the first list can cause the failure.
Bytes with_lengths(const Bytes &first) {
    Bytes b = first;
    Bytes g = good_list();
    b.insert(b.end(), g.begin(), g.end());
    return b;
}

// The first byte is the number of run bytes less one. In a run byte the high half is the repeat
// count less one and the low half the code length less one. So 0xF5 is 16 codes of 6 bits: four of
// them fill the 64 codes, and the extra 0x05 makes 65. In the second case 0x35 gives only 4.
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
                             // Test names may hold only letters, digits and underscores, so
                             // "over-subscribed set" becomes over_subscribed_set.
                             for (const char *p = i.param.name; *p; p++) s += isalnum(*p) ? *p : '_';
                             return s;
                         });

}  // namespace
