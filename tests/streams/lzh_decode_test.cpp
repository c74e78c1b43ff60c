// LZH decoders: members of every method made by an independent LHA
// implementation (jLHA, checked with lhasa where it knows the method),
// streams built bit by bit for the paths and faults a tool never produces,
// and truncation at every offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "streams/lzh_decode.h"
#include "streams/lzh_record.h"
#include "codec_fixture.h"
#include "lzh_blocks.h"
#include "common/test_tools.h"

using namespace codec_fixture;

namespace {

const char *const JLHA_JAR = "/usr/share/java/jlha.jar";

// Writes one archive per (method, output, input) triple of its arguments,
// each with one member and a level-0 header.
const char *const GENERATOR = R"(
import jp.gr.java_conf.dangan.util.lha.*;
import java.io.*;
import java.nio.file.*;
public class LzhGen {
    public static void main(String[] a) throws Exception {
        for (int i = 0; i + 2 < a.length; i += 3) {
            byte[] data = Files.readAllBytes(Paths.get(a[i + 2]));
            try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(a[i + 1]))) {
                LhaHeader h = new LhaHeader("data.bin");
                h.setCompressMethod(a[i]);
                h.setHeaderLevel(0);
                out.putNextEntry(h);
                out.write(data);
                out.closeEntry();
            }
        }
    }
}
)";

struct Member {
    std::string method;
    Bytes packed;
    long origsize = 0;
};

// Takes the first member of a level-0 archive apart (size, checksum,
// method id, packed and original size; the data follows the header).
bool parse_level0(const Bytes &a, Member *m) {
    if (a.size() < 22) return false;
    size_t hsize = a[0];
    if (a.size() < hsize + 2 || a[20] != 0) return false;
    m->method.assign(a.begin() + 2, a.begin() + 7);
    uint32_t packed = read_le(a, 7, 4);
    m->origsize = static_cast<long>(read_le(a, 11, 4));
    if (a.size() < hsize + 2 + packed) return false;
    m->packed.assign(a.begin() + static_cast<long>(hsize) + 2, a.begin() + static_cast<long>(hsize + 2 + packed));
    return true;
}

// jLHA writes -lh2- too, but its adaptive position tree grows differently
// from the one the decoder keeps (they part at the first new position
// code), so -lh2- members are made by the encoder further below.
const char *const TOOL_METHODS[] = {"-lh0-", "-lh1-", "-lh3-", "-lh4-", "-lh5-", "-lh6-", "-lzs-", "-lz5-"};

// The data sets archived: large enough for several static blocks; small
// for truncation at every offset.
enum DataSet { BIG, SMALL, MID, DATA_SETS };
const Bytes &data_set(DataSet which) {
    static const Bytes sets[DATA_SETS] = {
        [] {
            // Enough noise for over 32768 symbols, so the adaptive trees rebuild.
            Bytes d = sample_data(60000, 7);
            for (uint32_t i = 0, x = 1; i < 40000; i++) d.push_back(static_cast<uint8_t>((x = x * 69069U + 1U) >> 24));
            return d;
        }(),
        sample_data(700, 3), sample_data(5000, 11)};
    return sets[which];
}

struct ToolMembers {
    std::string why;  // empty when the members were made
    std::map<std::string, Member> members;
};

// All members are made by one run of the writer, then each archive is
// checked with a second implementation where it knows the method (lhasa
// has no -lh3-; that one is checked with the writer's own reader).
const ToolMembers &tool_members() {
    static ToolMembers made = [] {
        ToolMembers t;
        if (!tool_exists("java") || !file_exists(JLHA_JAR)) {
            t.why = "java or jLHA missing (packages jlha-utils, default-jdk-headless)";
            return t;
        }
        if (!tool_exists("lhasa")) {
            t.why = "lhasa missing (package lhasa)";
            return t;
        }
        ScratchDir dir;
        write_file(dir.file("LzhGen.java"), Bytes(GENERATOR, GENERATOR + strlen(GENERATOR)));
        std::string cmd = "java -cp " + std::string(JLHA_JAR) + " " + dir.file("LzhGen.java");
        for (int s = 0; s < DATA_SETS; s++) {
            write_file(dir.file("in" + std::to_string(s)), data_set(static_cast<DataSet>(s)));
            for (const char *m : TOOL_METHODS)
                cmd += std::string(" ") + m + " " + dir.file(m + std::to_string(s) + ".lzh") + " " +
                       dir.file("in" + std::to_string(s));
        }
        if (run(cmd) != 0) {
            t.why = "jLHA could not write its archives";
            return t;
        }
        for (int s = 0; s < DATA_SETS; s++) {
            const Bytes &data = data_set(static_cast<DataSet>(s));
            for (const char *m : TOOL_METHODS) {
                std::string archive = dir.file(m + std::to_string(s) + ".lzh");
                std::string out = dir.file("check" + std::string(m) + std::to_string(s));
                std::string check = std::string(m) == "-lh3-" ? "lha xqfw=" : "lhasa xqfw=";
                run("mkdir " + out);
                Member mem;
                if (run(check + out + " " + archive) != 0 || read_file(out + "/data.bin") != data) {
                    t.why = std::string("the archive checker disagrees with the input for ") + m;
                    return t;
                }
                if (!parse_level0(read_file(archive), &mem) || mem.method != m) {
                    t.why = std::string("unexpected archive layout for ") + m;
                    return t;
                }
                t.members[m + std::to_string(s)] = mem;
            }
        }
        return t;
    }();
    return made;
}

// Empty method in the result: the tools are missing (reason in *why).
Member tool_member(const std::string &method, DataSet which, std::string *why) {
    const ToolMembers &t = tool_members();
    *why = t.why;
    if (!t.why.empty()) return {};
    return t.members.at(method + std::to_string(which));
}

DecodeResult decode_member(const std::string &method, const Bytes &packed, long compsize, long origsize,
                           long bufsize, long chunk = 1 << 30, Source *src_out = nullptr) {
    Source src{&packed};
    src.chunk = chunk;
    LzhDecodeHandler h = open_unlzh_handler(source_read, method.c_str(), compsize, origsize, &src);
    EXPECT_NE(h, nullptr) << method;
    if (h == nullptr) return {};
    DecodeResult r = decode_all(h, unlzh, bufsize);
    close_unlzh_handler(h);
    if (src_out != nullptr) *src_out = src;
    return r;
}

class LzhToolMembers : public testing::TestWithParam<const char *> {};

TEST_P(LzhToolMembers, DecodeToTheArchivedBytes) {
    const Bytes &data = data_set(BIG);
    std::string why;
    Member m = tool_member(GetParam(), BIG, &why);
    if (m.method.empty()) TEST_TOOL_MISSING(why);
    ASSERT_EQ(m.origsize, static_cast<long>(data.size()));
    struct Way {
        long bufsize, chunk;
    } ways[] = {{65536, 1 << 30}, {1, 1 << 30}, {777, 3}};
    for (const Way &w : ways) {
        Source src{&m.packed};
        DecodeResult r = decode_member(m.method, m.packed, static_cast<long>(m.packed.size()), m.origsize,
                                       w.bufsize, w.chunk, &src);
        EXPECT_FALSE(r.failed) << m.method << " buf " << w.bufsize;
        EXPECT_TRUE(r.out == data) << m.method << " buf " << w.bufsize << " got " << r.out.size();
        EXPECT_LE(src.delivered, m.packed.size());
    }
}

TEST_P(LzhToolMembers, TruncationAtEveryOffsetFailsWithoutOverrun) {
    const Bytes &data = data_set(SMALL);
    std::string why;
    Member m = tool_member(GetParam(), SMALL, &why);
    if (m.method.empty()) TEST_TOOL_MISSING(why);
    for (size_t cut = 0; cut < m.packed.size(); cut++) {
        Bytes part(m.packed.begin(), m.packed.begin() + static_cast<long>(cut));
        DecodeResult r = decode_member(m.method, part, static_cast<long>(part.size()), m.origsize, 256);
        // Every needed bit is missing from some symbol on: the member fails
        // after delivering only correct bytes.
        ASSERT_TRUE(r.failed) << m.method << " cut " << cut;
        ASSERT_LE(r.out.size(), data.size()) << m.method << " cut " << cut;
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << m.method << " cut " << cut;
    }
}

TEST_P(LzhToolMembers, CompressedSizeLimitsTheInput) {
    const Bytes &data = data_set(MID);
    std::string why;
    Member m = tool_member(GetParam(), MID, &why);
    if (m.method.empty()) TEST_TOOL_MISSING(why);
    Bytes padded = m.packed;
    padded.insert(padded.end(), 10000, 0x55);
    Source src{&padded};
    DecodeResult r = decode_member(m.method, padded, static_cast<long>(m.packed.size()), m.origsize, 4096, 1 << 30,
                                   &src);
    EXPECT_TRUE(r.out == data);
    EXPECT_EQ(src.delivered, m.packed.size());
}

INSTANTIATE_TEST_SUITE_P(Methods, LzhToolMembers, testing::ValuesIn(TOOL_METHODS),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             return s.substr(1, 3);
                         });

TEST(LzhOpen, MethodsWithoutDecoderAreRefused) {
    Bytes none;
    Source src{&none};
    for (const char *m : {"-lh7-", "-lh8-", "-pm2-", "-lh5", "", "-LH5-"})
        EXPECT_EQ(open_unlzh_handler(source_read, m, 10, 10, &src), nullptr) << m;
    EXPECT_EQ(open_unlzh_handler(source_read, nullptr, 10, 10, &src), nullptr);
}

TEST(LzhOpen, DirectoryEntryDecodesNothing) {
    Bytes junk(100, 0xAB);
    Source src{&junk};
    LzhDecodeHandler h = open_unlzh_handler(source_read, "-lhd-", 100, 100, &src);
    ASSERT_NE(h, nullptr);
    char buf[64];
    EXPECT_EQ(unlzh(h, buf, sizeof buf), 0);
    EXPECT_EQ(src.delivered, 0u);
    close_unlzh_handler(h);
}

TEST(LzhCopy, Lz4AndLh0CopyAndStopAtTheSize) {
    Bytes in = sample_data(3000, 5);
    for (const char *m : {"-lz4-", "-lh0-"}) {
        DecodeResult r = decode_member(m, in, 3000, 2500, 1000);
        EXPECT_FALSE(r.failed);
        EXPECT_TRUE(r.out == Bytes(in.begin(), in.begin() + 2500)) << m;
        // Missing bytes fail the member instead of being made up.
        DecodeResult t = decode_member(m, in, 3000, 3500, 1000);
        EXPECT_TRUE(t.failed) << m;
        EXPECT_TRUE(t.out == in) << m;
    }
}

TEST(LzhCopy, SizeZeroOrLessReadsNothing) {
    Bytes in(10, 1);
    Source src{&in};
    LzhDecodeHandler h = open_unlzh_handler(source_read, "-lh5-", 10, 10, &src);
    char buf[4];
    EXPECT_EQ(unlzh(h, buf, 0), 0);
    EXPECT_EQ(unlzh(h, buf, -5), 0);
    EXPECT_EQ(src.delivered, 0u);
    close_unlzh_handler(h);
}

// ---- Static-code blocks (lzh_blocks.h).

TEST(LzhStatic, BuiltBlocksDecodeAcrossCallsAndBlocks) {
    // Longest match (code 509, 256 bytes) at distance 0, distant matches,
    // and a second block with new codes.
    std::vector<Token> b1 = {lit('A'), match(256, 0), lit('x'), lit('y'), match(3, 1), match(10, 200)};
    std::vector<Token> b2 = {lit(0), lit(255), match(50, 270), match(7, 2)};
    MsbBitWriter bw;
    put_st1_block(bw, b1);
    put_st1_block(bw, b2);
    std::vector<Token> all = b1;
    all.insert(all.end(), b2.begin(), b2.end());
    Bytes want = expand(all);
    ASSERT_EQ(want.size(), 1u + 256 + 2 + 3 + 10 + 2 + 50 + 7);
    for (long bufsize : {1L, 5L, 100L, 4096L}) {
        DecodeResult r = decode_member("-lh5-", bw.out, static_cast<long>(bw.out.size()),
                                       static_cast<long>(want.size()), bufsize);
        EXPECT_FALSE(r.failed) << bufsize;
        EXPECT_TRUE(r.out == want) << bufsize;
    }
}

TEST(LzhStatic, SingleCodeSetsSpendNoBits) {
    // Character count 0: one code for the whole block; position count 0
    // with code 0; the temporary code is not needed then.
    MsbBitWriter bw;
    bw.put(5, 16);
    bw.put(0, 5);
    bw.put(7, 5);  // temporary code: the one code 7
    bw.put(0, 9);
    bw.put('Q', 9);
    bw.put(0, 4);
    bw.put(0, 4);
    bw.put(0, 8);  // padding the decoder must not need
    DecodeResult r = decode_member("-lh5-", bw.out, static_cast<long>(bw.out.size()), 5, 64);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == Bytes(5, 'Q'));
}

TEST(LzhStatic, FinalMatchStopsAtTheOriginalSize) {
    MsbBitWriter bw;
    put_st1_block(bw, {lit('a'), lit('b'), match(100, 1)});
    DecodeResult r = decode_member("-lh5-", bw.out, static_cast<long>(bw.out.size()), 40, 7);
    EXPECT_FALSE(r.failed);
    Bytes want = expand({lit('a'), lit('b'), match(100, 1)});
    want.resize(40);
    EXPECT_TRUE(r.out == want);
}

TEST(LzhStatic, BytesBeforeAnErrorComeFirst) {
    // Three literals, then a match reaching before the first byte.
    MsbBitWriter bw;
    put_st1_block(bw, {lit('a'), lit('b'), lit('c'), match(5, 3)});
    Source src{&bw.out};
    LzhDecodeHandler h = open_unlzh_handler(source_read, "-lh5-", static_cast<long>(bw.out.size()), 8, &src);
    char buf[16];
    ASSERT_EQ(unlzh(h, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(unlzh(h, buf, sizeof buf), -1);
    EXPECT_EQ(unlzh(h, buf, sizeof buf), -1);
    close_unlzh_handler(h);
}

// Block headers that must fail the member; each case writes the bits after
// the 16-bit code count.
struct BadBlock {
    const char *name;
    void (*write)(MsbBitWriter &);
    bool bad_table_message;
};

void temp_then(MsbBitWriter &bw) { put_pt_lengths(bw, temp_lengths(), 5, 3); }

const BadBlock BAD_BLOCKS[] = {
    {"temp count 20", [](MsbBitWriter &bw) { bw.put(20, 5); }, false},
    {"temp single code 19", [](MsbBitWriter &bw) { bw.put(0, 5), bw.put(19, 5); }, false},
    {"temp length 17",
     [](MsbBitWriter &bw) {
         bw.put(1, 5);
         bw.put(7, 3);
         for (int i = 0; i < 10; i++) bw.put(1, 1);
         bw.put(0, 1);
     },
     false},
    {"temp set under-full",
     [](MsbBitWriter &bw) {
         std::vector<int> t = temp_lengths();
         t[18] = 0;
         put_pt_lengths(bw, t, 5, 3);
     },
     true},
    {"temp set over-full",
     [](MsbBitWriter &bw) {
         std::vector<int> t = temp_lengths();
         t[18] = 4;
         put_pt_lengths(bw, t, 5, 3);
     },
     true},
    {"char count 511",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         bw.put(511, 9);
     },
     false},
    {"char single code 510",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         bw.put(0, 9);
         bw.put(510, 9);
     },
     false},
    {"char zero run past the alphabet",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         bw.put(510, 9);
         std::vector<int> tl = temp_lengths();
         std::vector<unsigned> tc = canonical(tl);
         put_code(bw, tl, tc, 3);  // one length 1
         put_code(bw, tl, tc, 2);
         bw.put(511 - 20, 9);  // 511 zeros after index 0
     },
     false},
    {"char set under-full",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         std::vector<int> cl(510, 0);
         cl[65] = 1;
         cl[66] = 2;
         put_c_lengths(bw, cl);
     },
     true},
    {"position count 15",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         std::vector<int> cl(510, 0);
         cl[1] = cl[2] = 1;
         put_c_lengths(bw, cl);
         bw.put(15, 4);
     },
     false},
    {"position single code 14",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         std::vector<int> cl(510, 0);
         cl[1] = cl[2] = 1;
         put_c_lengths(bw, cl);
         bw.put(0, 4);
         bw.put(14, 4);
     },
     false},
    {"position set over-full",
     [](MsbBitWriter &bw) {
         temp_then(bw);
         std::vector<int> cl(510, 0);
         cl[1] = cl[2] = 1;
         put_c_lengths(bw, cl);
         put_pt_lengths(bw, {1, 1, 1}, 4, -1);
     },
     true},
};

class LzhBadBlock : public testing::TestWithParam<BadBlock> {};

TEST_P(LzhBadBlock, FailsTheMember) {
    MsbBitWriter bw;
    bw.put(3, 16);
    GetParam().write(bw);
    bw.put(0, 16);
    bw.put(0, 16);
    testing::internal::CaptureStderr();
    DecodeResult r = decode_member("-lh5-", bw.out, static_cast<long>(bw.out.size()), 3, 64);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.failed) << GetParam().name;
    EXPECT_TRUE(r.out.empty()) << GetParam().name;
    EXPECT_EQ(err, GetParam().bad_table_message ? "Decode: Bad table (5)\n" : "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LzhBadBlock, testing::ValuesIn(BAD_BLOCKS),
                         [](const testing::TestParamInfo<BadBlock> &i) {
                             std::string s;
                             for (const char *p = i.param.name; *p; p++) s += isalnum(*p) ? *p : '_';
                             return s;
                         });

TEST(LzhStatic, Lh6UsesSixteenPositionCodes) {
    // Distance 20000 needs position code 15, which only -lh6- has.
    std::vector<Token> toks;
    Bytes seed = sample_data(20001, 9);
    for (uint8_t c : seed) toks.push_back(lit(c));
    toks.push_back(match(30, 20000));
    MsbBitWriter bw;
    put_st1_block(bw, toks, 16, 5);
    Bytes want = expand(toks);
    DecodeResult r = decode_member("-lh6-", bw.out, static_cast<long>(bw.out.size()),
                                   static_cast<long>(want.size()), 4096);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == want);
    // -lh4- can code distance 5000, but its window holds 4096 bytes.
    MsbBitWriter b4;
    std::vector<Token> t4(toks.end() - 5002, toks.end() - 1);
    t4.push_back(match(30, 5000));
    put_st1_block(b4, t4);
    DecodeResult r5 = decode_member("-lh4-", b4.out, static_cast<long>(b4.out.size()), 5001 + 30, 4096);
    EXPECT_EQ(r5.out.size(), 5001u);
    EXPECT_TRUE(r5.failed);
}

// ---- -lh3-, -lzs- and -lz5- streams built by hand.

TEST(LzhLh3, SingleCharacterCodeAndFixedPositions) {
    // read_tree_c: three lengths of 1 announce a single code.
    MsbBitWriter bw;
    bw.put(4, 16);
    for (int i = 0; i < 3; i++) bw.put(1, 1), bw.put(0, 4);
    bw.put('z', 9);
    bw.put(0, 1);  // built-in position lengths
    DecodeResult r = decode_member("-lh3-", bw.out, static_cast<long>(bw.out.size()), 4, 16);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == Bytes(4, 'z'));

    MsbBitWriter bad;
    bad.put(4, 16);
    for (int i = 0; i < 3; i++) bad.put(1, 1), bad.put(0, 4);
    bad.put(300, 9);  // beyond the 286 symbols
    bad.put(0, 16);
    EXPECT_TRUE(decode_member("-lh3-", bad.out, static_cast<long>(bad.out.size()), 4, 16).failed);
}

TEST(LzhLzs, LiteralsMatchesAndReachBeforeTheStart) {
    // The match position is absolute: it names window position pos + 17.
    MsbBitWriter bw;
    for (char c : std::string("abcd")) bw.put(1, 1), bw.put(static_cast<unsigned>(c), 8);
    // Copy 6 bytes from window position 1 (loc 4).
    bw.put(0, 1), bw.put((1 - 17) & 0x7FF, 11), bw.put(6 - 2, 4);
    DecodeResult r = decode_member("-lzs-", bw.out, static_cast<long>(bw.out.size()), 10, 3);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "abcdbcdbcd");

    MsbBitWriter early;
    early.put(1, 1), early.put('a', 8);
    early.put(0, 1), early.put((2000 - 18) & 0x7FF, 11), early.put(3, 4);
    DecodeResult e = decode_member("-lzs-", early.out, static_cast<long>(early.out.size()), 6, 16);
    EXPECT_TRUE(e.failed);
    EXPECT_EQ(std::string(e.out.begin(), e.out.end()), "a");
}

TEST(LzhLz5, FirstBytesMayCopyFromThePrefilledWindow) {
    // Window position p + 18 holds the prefill; the match position p is
    // sent as a + 16 * (b & 0xF0).
    auto put_match = [](Bytes &out, int window_pos, int len) {
        int p = (window_pos - 18) & 0xFFF;
        out.push_back(static_cast<uint8_t>(p & 0xFF));
        out.push_back(static_cast<uint8_t>(((p >> 4) & 0xF0) | (len - 3)));
    };
    Bytes in;
    in.push_back(0x04);                  // flags: match, match, literal, then matches
    put_match(in, 18 + 13 * 'A', 13);    // 13 x 'A'
    put_match(in, 18 + 3328 + 512 + 128, 18);  // 18 spaces
    in.push_back('!');
    put_match(in, 18 + 3328 + 'a', 5);   // "abcde"
    Bytes want(13, 'A');
    want.insert(want.end(), 18, ' ');
    want.push_back('!');
    for (char c : std::string("abcde")) want.push_back(static_cast<uint8_t>(c));
    DecodeResult r = decode_member("-lz5-", in, static_cast<long>(in.size()), static_cast<long>(want.size()), 4);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == want) << std::string(r.out.begin(), r.out.end());
    // Cut inside a byte pair: the member fails.
    Bytes cut(in.begin(), in.end() - 1);
    EXPECT_TRUE(decode_member("-lz5-", cut, static_cast<long>(cut.size()), static_cast<long>(want.size()), 64).failed);
}

TEST(LzhAdaptive, GarbageNeverRunsPastTheSizeOrHangs) {
    // Any bits decode to some symbols in the adaptive methods; what must
    // hold is the size bound and an end.
    Bytes noise = sample_data(3000, 99);
    for (const char *m : {"-lh1-", "-lh2-"}) {
        DecodeResult r = decode_member(m, noise, 3000, 100000, 1000);
        EXPECT_LE(r.out.size(), 100000u) << m;
        EXPECT_TRUE(r.failed) << m;  // a match before the start or the input ends first
    }
}


// ---- Adaptive trees (-lh1-, -lh2-).  No tool writes -lh2- as the decoder
// reads it, so the encoder below takes each code from a second decoder
// record: the path from the symbol's leaf to the root, read through the
// parent links, must be the path the decoder walks down through the child
// links, and feeding exactly those bits must give the symbol back.

struct AdaptiveEncoder {
    Bytes feed;
    Source src{&feed};
    LzhDecodeHandler shadow;
    MsbBitWriter out;
    unsigned long count = 0;
    int rebuilds = 0;

    explicit AdaptiveEncoder(const char *method) {
        shadow = open_unlzh_handler(source_read, method, 1L << 30, 1L << 30, &src);
        shadow->decode_s(shadow);
    }
    ~AdaptiveEncoder() { close_unlzh_handler(shadow); }

    std::vector<int> path(int leaf, int root) const {
        std::vector<int> bits;
        for (int x = leaf; x != root; x = shadow->parent[x])
            bits.push_back(x == shadow->child[shadow->parent[x]] - 1 ? 1 : 0);
        return std::vector<int>(bits.rbegin(), bits.rend());
    }
    // Puts the bits into the output and makes the shadow decode them.
    template <typename Decode>
    unsigned send(const std::vector<int> &code, unsigned extra, int extra_bits, Decode decode) {
        MsbBitWriter w;
        for (int b : code) out.put(static_cast<unsigned>(b), 1), w.put(static_cast<unsigned>(b), 1);
        out.put(extra, extra_bits);
        w.put(extra, extra_bits);
        w.put(0, 32);
        feed = w.out;
        src.pos = 0;
        shadow->inbuf_size = shadow->inbuf_index = 0;
        shadow->overrun = 0;
        lzh_init_getbits(shadow);
        return decode(shadow);
    }
    void character(unsigned v) {
        unsigned sym = v, ext = 0;
        int ext_bits = 0;
        if (static_cast<int>(v) >= shadow->n1 && shadow->n1 != 512) {
            sym = static_cast<unsigned>(shadow->n1);
            ext = v - sym;
            ext_bits = 8;
        }
        unsigned before = shadow->freq[LZH_ROOT_C];
        unsigned got = send(path(shadow->s_node[sym], LZH_ROOT_C), ext, ext_bits, decode_c_dyn);
        EXPECT_EQ(got, v);
        if (shadow->freq[LZH_ROOT_C] < before) rebuilds++;
    }
    void literal(uint8_t c) {
        character(c);
        count++;
    }
    // -lh2- positions come from the adaptive tree, -lh1- from a fixed code.
    void position(unsigned dist) {
        shadow->count = count;
        grow_p_dyn(shadow);
        unsigned got = send(path(shadow->s_node[LZH_POS_BASE + (dist >> 6)], LZH_ROOT_P), dist & 63, 6, decode_p_dyn);
        EXPECT_EQ(got, dist);
    }
    void match(unsigned len, unsigned dist) {
        character(len + 253);
        position(dist);
        count += len;
    }
};

int depth(LzhDecodeHandler d, int node, int root) {
    int n = 0;
    for (; node != root; node = d->parent[node]) n++;
    return n;
}

TEST(LzhAdaptive, FreshCharacterTree) {
    AdaptiveEncoder e("-lh2-");
    int at8 = 0, at9 = 0;
    for (int s = 0; s < 286; s++) {
        int dd = depth(e.shadow, e.shadow->s_node[s], LZH_ROOT_C);
        at8 += dd == 8;
        at9 += dd == 9;
    }
    EXPECT_EQ(at8, 226);
    EXPECT_EQ(at9, 60);
    EXPECT_EQ(e.shadow->freq[LZH_ROOT_C], 286);
    EXPECT_EQ(e.shadow->n1, 285);
    AdaptiveEncoder f("-lh1-");
    EXPECT_EQ(f.shadow->n1, 512);  // -lh1- extends no value
    EXPECT_EQ(f.shadow->freq[LZH_ROOT_C], 314);
}

// Greedy matches for the adaptive encoder (brute force over a short reach).
void encode_adaptive(AdaptiveEncoder &e, const Bytes &d, unsigned window, unsigned maxlen, unsigned posmax) {
    for (size_t i = 0; i < d.size();) {
        unsigned best = 0, bd = 0;
        size_t reach = std::min<size_t>({i, window, posmax});
        for (size_t dist = 1; dist <= reach; dist += dist < 64 ? 1 : 37) {
            unsigned l = 0;
            while (i + l < d.size() && l < maxlen && d[i + l] == d[i - dist + l]) l++;
            if (l > best) best = l, bd = static_cast<unsigned>(dist);
        }
        if (best >= 3) {
            e.match(best, bd - 1);
            i += best;
        } else {
            e.literal(d[i]);
            i++;
        }
    }
}

TEST(LzhAdaptive, Lh2RoundTripThroughRebuildsAndGrowth) {
    // Over 32768 symbols, so that both roots reach their limit and the
    // trees are rebuilt; long matches use the extension of value 285.
    // Noise makes every byte a symbol of its own.
    Bytes data = sample_data(50000, 17);
    for (uint32_t i = 0, x = 5; i < 40000; i++) data.push_back(static_cast<uint8_t>((x = x * 69069U + 1U) >> 24));
    AdaptiveEncoder e("-lh2-");
    EXPECT_EQ(e.shadow->most_p, LZH_ROOT_P);
    encode_adaptive(e, Bytes(data.begin(), data.begin() + 40), 8192, 287, 8192);
    EXPECT_EQ(e.shadow->most_p, LZH_ROOT_P);  // only position code 0 until 64 bytes
    encode_adaptive(e, Bytes(data.begin() + 40, data.end()), 8192, 287, 8192);
    EXPECT_EQ(e.shadow->nextcount, 0xFFFFFFFFUL);  // grown to the window size
    EXPECT_EQ(e.shadow->most_p, LZH_ROOT_P + 2 * 127);
    EXPECT_GE(e.rebuilds, 1);
    // The encoder saw its symbols from the start of each window; the stream
    // must decode the same way in one piece and in small calls.
    const Bytes &want = data;
    for (long bufsize : {1L, 300L, 65536L}) {
        DecodeResult r = decode_member("-lh2-", e.out.out, static_cast<long>(e.out.out.size()),
                                       static_cast<long>(want.size()), bufsize);
        EXPECT_FALSE(r.failed) << bufsize;
        EXPECT_TRUE(r.out == want) << bufsize << " got " << r.out.size();
    }
    // Truncation: the member fails after correct bytes only.
    Bytes small(e.out.out.begin(), e.out.out.begin() + 200);
    for (size_t cut = 0; cut < small.size(); cut += 7) {
        Bytes part(small.begin(), small.begin() + static_cast<long>(cut));
        DecodeResult r = decode_member("-lh2-", part, static_cast<long>(cut), 60000, 97);
        ASSERT_TRUE(r.failed) << cut;
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << cut;
    }
}

TEST(LzhAdaptive, LongMatchesReadTheExtension) {
    Bytes data(1, 'k');
    data.insert(data.end(), 287 + 32, 'k');
    AdaptiveEncoder e("-lh2-");
    e.literal('k');
    e.match(287, 0);  // 285 + 255
    e.match(32, 0);   // 285 + 0
    DecodeResult r = decode_member("-lh2-", e.out.out, static_cast<long>(e.out.out.size()),
                                   static_cast<long>(data.size()), 100);
    EXPECT_FALSE(r.failed);
    EXPECT_TRUE(r.out == data);
}

}  // namespace
