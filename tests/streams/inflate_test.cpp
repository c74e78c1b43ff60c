// The raw-deflate decoder: data from zlib and gzip in every form, resuming
// at any output size, and each way bad or truncated data must fail.
#include <gtest/gtest.h>

#include <cstdlib>

#include "deflate_fixtures.h"
#include "streams/inflate.h"

using namespace deflate_fixtures;

namespace {

// Feeds deflate data to the decoder and checks both the bytes delivered and the last return value.
// The data is either compressed from sample bytes by zlib_deflate or gzip_raw, or put together bit
// by bit with a BitWriter. Many tests go through our_inflate, which gives back the output and the
// final result; those about call order, several handlers or standard input open a handler, call
// zip_inflate on it and close it themselves. A last value of 0 is a clean end and -1 is bad or
// truncated data. The large sample is built once and shared as a const reference.
const Bytes &sample() {
    static const Bytes data = sample_data(300000);
    return data;
}

TEST(Inflate, ZlibStrategiesAtEveryBufferSize) {
    // The name only labels failures. Stored blocks come from level 0, not from the strategy, which
    // is why that case keeps the default one.
    struct Case {
        const char *name;
        int level, strategy;
    } cases[] = {
        {"default", 6, Z_DEFAULT_STRATEGY}, {"fixed", 6, Z_FIXED},  {"huffman only", 6, Z_HUFFMAN_ONLY},
        {"rle", 6, Z_RLE},                  {"stored", 0, Z_DEFAULT_STRATEGY}, {"best", 9, Z_DEFAULT_STRATEGY},
    };
    for (const Case &c : cases) {
        Bytes z = zlib_deflate(sample(), c.level, c.strategy);
        ASSERT_FALSE(z.empty()) << c.name;
        // With a buffer of 1 the decoder must stop after each byte and resume in the middle of a
        // match; 65536 lets a single call produce more than the whole 32768-byte history.
        for (long bufsize : {1L, 7L, 4096L, 65536L}) {
            Inflated r = our_inflate(z, bufsize);
            EXPECT_EQ(r.last, 0) << c.name << " buffer " << bufsize;
            EXPECT_TRUE(r.out == sample()) << c.name << " buffer " << bufsize;
        }
    }
}

TEST(Inflate, InputArrivingInSmallPieces) {
    // One-byte and odd-sized reads keep the bulk bit loads at the edges of
    // the input buffer.
    Bytes z = zlib_deflate(sample(), 6);
    // The output size stays at 1000 while the read size changes, so a failure here that the test
    // above lacks points to input handling.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{32767}}) {
        Inflated r = our_inflate(z, 1000, chunk);
        EXPECT_EQ(r.last, 0) << chunk;
        EXPECT_TRUE(r.out == sample()) << chunk;
    }
}

TEST(Inflate, GzipAtEveryLevel) {
    Bytes data = sample_data(150000, 9);
    for (int level = 1; level <= 9; level++) {
        Bytes raw = gzip_raw(data, level);
        ASSERT_FALSE(raw.empty()) << level;
        Inflated r = our_inflate(raw, 4096);
        EXPECT_EQ(r.last, 0) << level;
        EXPECT_TRUE(r.out == data) << level;
    }
}

TEST(Inflate, RandomAndEmptyInput) {
    // Random bytes hardly compress, so zlib falls back on stored blocks even at level 9.
    Bytes rnd = random_bytes(100000);
    EXPECT_TRUE(our_inflate(zlib_deflate(rnd, 9), 333).out == rnd);
    Bytes empty;
    // Empty input still deflates to a final block, so the decoder has to reach a clean 0 without
    // having delivered anything.
    Inflated r = our_inflate(zlib_deflate(empty, 6), 10);
    EXPECT_EQ(r.last, 0);
    EXPECT_TRUE(r.out.empty());
}

TEST(Inflate, SizeZeroReadsNothingAndTheEndStays) {
    Bytes z = zlib_deflate(sample_data(1000), 6);
    MemoryInput in{&z};
    InflateHandler h = open_inflate_handler(memory_read, &in);
    ASSERT_NE(h, nullptr);
    char buf[2000];
    EXPECT_EQ(zip_inflate(h, buf, 0), 0);
    // A size of 0 must return before any input is asked for, so opening and a zero read together
    // leave the source untouched.
    EXPECT_EQ(in.calls, 0);
    EXPECT_EQ(zip_inflate(h, buf, sizeof buf), 1000);
    for (int i = 0; i < 3; i++) EXPECT_EQ(zip_inflate(h, buf, sizeof buf), 0);
    // The end has been reached by now, yet a null buffer or negative size still gives -1: the
    // arguments are checked before the end state is reported.
    EXPECT_EQ(zip_inflate(h, nullptr, 5), -1);
    EXPECT_EQ(zip_inflate(h, buf, -1), -1);
    close_inflate_handler(h);
}

TEST(Inflate, NullReadFunctionReadsStandardInput) {
    Bytes data = sample_data(5000);
    Bytes z = zlib_deflate(data, 6);
    // The statement runs in a child process, so replacing descriptor 0 does not disturb other
    // tests. There, rewind flushes the written bytes and sets the file offset back to 0, which the
    // duplicated descriptor shares. The child answers through its exit code: 0 for 5000 matching
    // bytes, otherwise 1.
    EXPECT_EXIT(
        {
            FILE *f = tmpfile();
            fwrite(z.data(), 1, z.size(), f);
            rewind(f);
            dup2(fileno(f), 0);
            InflateHandler h = open_inflate_handler(nullptr, nullptr);
            std::vector<char> buf(10000);
            long n = zip_inflate(h, buf.data(), 10000);
            bool same = n == 5000 && memcmp(buf.data(), data.data(), 5000) == 0;
            close_inflate_handler(h);
            exit(same ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Hand-made streams ----------------------------------------------------

Bytes fixed_block(std::initializer_list<unsigned> syms, bool final_block = true) {
    // Writes the bare code of each symbol, with no distance after a length code, and adds no end
    // of block. Callers therefore pass literals, 256 where the block should end, or codes that
    // must fail.
    BitWriter w;
    block_header(w, final_block, 1);
    for (unsigned s : syms) fixed_literal(w, s);
    return w.bytes();
}

// Returns what was delivered even when decoding fails, and hands the final result out through
// last, so callers can check both.
std::string decode_text(const Bytes &z, long *last) {
    Inflated r = our_inflate(z, 100);
    *last = r.last;
    return std::string(r.out.begin(), r.out.end());
}

TEST(Inflate, StoredBlocks) {
    BitWriter w;
    block_header(w, false, 0);
    // A stored block's length starts on a byte boundary, so the bits left after the 3-bit header
    // have to be skipped.
    w.align();
    w.put(0, 16);
    w.put(0xFFFF, 16);  // empty stored block
    block_header(w, true, 0);
    w.align();
    w.put(3, 16);
    // The second field is the ones' complement of the length: 3 is 0x0003, so 0xFFFC.
    w.put(0xFFFC, 16);
    for (char c : std::string("abc")) w.put(static_cast<uint8_t>(c), 8);
    long last;
    EXPECT_EQ(decode_text(w.bytes(), &last), "abc");
    EXPECT_EQ(last, 0);

    BitWriter bad;
    block_header(bad, true, 0);
    bad.align();
    bad.put(3, 16);
    // One off from the complement 0xFFFC. The three data bytes still follow, so the failure comes
    // from the mismatch and not from truncation, and none of them may be delivered.
    bad.put(0xFFFD, 16);
    bad.put(0x616263, 24);
    EXPECT_EQ(decode_text(bad.bytes(), &last), "");
    EXPECT_EQ(last, -1);
}

TEST(Inflate, BadDataFails) {
    // Each stream is bad in one way; all of them in a final block, which
    // must fail rather than end cleanly.
    struct Case {
        const char *name;
        Bytes data;
        std::string before;  // bytes delivered before the failure
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        block_header(w, true, 3);
        cases.push_back({"block kind 3", w.bytes(), ""});
    }
    // The fixed code has bit patterns for 286 and 287, but they stand for no length, so the
    // decoder can only notice after reading the symbol.
    cases.push_back({"length code 286", fixed_block({'a', 'b', 286, 256}), "ab"});
    cases.push_back({"length code 287", fixed_block({'a', 287, 256}), "a"});
    {
        // A match reaching before the first byte: distance 2 after 1 byte.
        BitWriter w;
        block_header(w, true, 1);
        fixed_literal(w, 'x');
        fixed_literal(w, 257);
        // Huffman codes are packed from their highest bit and plain fields from their lowest,
        // hence code here and put for the header fields. Code 1 means distance 2.
        w.code(1, 5);
        fixed_literal(w, 256);
        cases.push_back({"distance before the start", w.bytes(), "x"});
    }
    {
        // Distance codes 30 and 31 do not exist.
        BitWriter w;
        block_header(w, true, 1);
        fixed_literal(w, 'x');
        fixed_literal(w, 257);
        w.code(30, 5);
        cases.push_back({"distance code 30", w.bytes(), "x"});
    }
    // The field holds the count less 257, so 30 and 31 would mean 287 and 288 literal/length codes
    // where 286 is the limit.
    for (unsigned hlit : {30u, 31u}) {
        BitWriter w;
        block_header(w, true, 2);
        w.put(hlit, 5);
        w.put(0, 5);
        w.put(15, 4);
        w.put(0, 30);
        cases.push_back({"HLIT over 29", w.bytes(), ""});
    }
    // The field holds the count less 1, so these ask for 31 and 32 distance codes where only 30
    // exist.
    for (unsigned hdist : {30u, 31u}) {
        BitWriter w;
        block_header(w, true, 2);
        w.put(0, 5);
        w.put(hdist, 5);
        w.put(15, 4);
        w.put(0, 30);
        cases.push_back({"HDIST over 29", w.bytes(), ""});
    }
    {
        // Code-length code over-subscribed: all 19 at length 1.
        BitWriter w;
        block_header(w, true, 2);
        w.put(0, 5);
        w.put(0, 5);
        w.put(15, 4);
        // Only two codes of length 1 can exist, so the table has to be refused before it is used.
        for (int i = 0; i < 19; i++) w.put(1, 3);
        w.put(0, 16);
        cases.push_back({"over-subscribed code-length code", w.bytes(), ""});
    }
    {
        // A repeat of 11 zeros with only 10 entries left.
        BitWriter w;
        // Literal and distance lengths form one list of 257 + 1 = 258 entries. 248 are written
        // singly, then symbol 18 with extra value 0 means 11 zeros, which would end at 259.
        std::vector<ClOp> ops(257 + 1 - 10, ClOp{1, 0});
        ops.push_back({18, 0});
        dynamic_header_ops(w, true, 257, 1, ops);
        cases.push_back({"repeat past the end", w.bytes(), ""});
    }
    {
        // Over-subscribed literal/length lengths: three codes of length 1.
        std::vector<unsigned> lit(257, 0);
        lit['a'] = lit['b'] = lit[256] = 1;
        BitWriter w;
        dynamic_header(w, true, lit, {1});
        cases.push_back({"over-subscribed literal lengths", w.bytes(), ""});
    }
    for (const Case &c : cases) {
        long last;
        EXPECT_EQ(decode_text(c.data, &last), c.before) << c.name;
        EXPECT_EQ(last, -1) << c.name;
    }
}

TEST(Inflate, ErrorComesAfterTheBytesBeforeIt) {
    Bytes z = fixed_block({'a', 'b', 'c', 286});
    MemoryInput in{&z};
    InflateHandler h = open_inflate_handler(memory_read, &in);
    char buf[10];
    // Three bytes are ready when code 286 is met, so this call returns the short count 3. The
    // error is held for the next call and repeats after that.
    EXPECT_EQ(zip_inflate(h, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(zip_inflate(h, buf, sizeof buf), -1);
    EXPECT_EQ(zip_inflate(h, buf, sizeof buf), -1);
    close_inflate_handler(h);
}

// Two bytes are out when the match asks for distance 2, the farthest it may reach. Its length 4 is
// greater than the distance, so the copy reads bytes it has just written: xy, then xyxy.
TEST(Inflate, MatchReachingExactlyToTheFirstByte) {
    BitWriter w;
    block_header(w, true, 1);
    fixed_literal(w, 'x');
    fixed_literal(w, 'y');
    fixed_literal(w, 258);  // length 4
    w.code(1, 5);           // distance 2
    fixed_literal(w, 256);
    long last;
    EXPECT_EQ(decode_text(w.bytes(), &last), "xyxyxy");
    EXPECT_EQ(last, 0);
}

TEST(Inflate, IncompleteTreesAreReported) {
    struct Case {
        const char *name;
        std::vector<unsigned> lit, dist;
        const char *message;  // nullptr: decodes
        std::string text;
    };
    // Two codes of one bit fill the code space: 1/2 + 1/2 = 1. No symbol above 256 is used, so a
    // distance can never be asked for.
    std::vector<unsigned> no_length_codes(257, 0);
    no_length_codes['q'] = 1;
    no_length_codes[256] = 1;
    // Also complete, 1/2 + 1/4 + 1/4, but 257 is a length code and makes distances necessary.
    std::vector<unsigned> with_length_code(258, 0);
    with_length_code['q'] = 1;
    with_length_code[256] = 2;
    with_length_code[257] = 2;
    // Adds up to 3/4 only, which leaves bit patterns without a symbol.
    std::vector<unsigned> half_literals(257, 0);
    half_literals['q'] = 1;
    half_literals[256] = 2;
    std::vector<Case> cases = {
        {"no literal codes", std::vector<unsigned>(257, 0), {1}, " incomplete literal tree\n", ""},
        {"incomplete literals", half_literals, {1}, " incomplete literal tree\n", ""},
        {"no distances, no length codes", no_length_codes, {0}, nullptr, "qq"},
        {"no distances with a length code", with_length_code, {0}, " incomplete distance tree\n", ""},
        {"incomplete distances", with_length_code, {2, 2, 2}, " incomplete distance tree\n", ""},
        {"one distance code of one bit", with_length_code, {1}, nullptr, "qq"},
    };
    for (const Case &c : cases) {
        BitWriter w;
        dynamic_header(w, true, c.lit, c.dist);
        // 'q' has the shortest length and the lowest symbol, so its canonical code is a single 0
        // bit. Where a tree is refused, these bits are never decoded.
        w.code(0, 1);  // 'q' twice, then end of block
        w.code(0, 1);
        auto codes = canonical_codes(c.lit);
        // A symbol of length 0 has no code; one filler bit is written instead of a field of no
        // width.
        w.code(codes[256], c.lit[256] ? c.lit[256] : 1);
        testing::internal::CaptureStderr();
        long last;
        std::string text = decode_text(w.bytes(), &last);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(last, c.message ? -1 : 0) << c.name;
        EXPECT_EQ(err, c.message ? c.message : "") << c.name;
    }
}

TEST(Inflate, TruncationAtEveryOffsetFails) {
    Bytes data = sample_data(3000, 5);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        for (int level : {0, 6}) {
            Bytes z = zlib_deflate(data, level, strategy);
            // Starts at 0, no input at all, and stops one byte short of the full stream, which
            // would decode.
            for (size_t cut = 0; cut < z.size(); cut++) {
                Bytes part(z.begin(), z.begin() + static_cast<long>(cut));
                for (bool fail_at_end : {false, true}) {
                    MemoryInput in{&part};
                    in.fail_at_end = fail_at_end;
                    InflateHandler h = open_inflate_handler(memory_read, &in);
                    Bytes out;
                    long n;
                    char buf[777];
                    while ((n = zip_inflate(h, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
                    // Closed before the assertions, since a failing ASSERT leaves the test at once
                    // and would leak the handler.
                    close_inflate_handler(h);
                    ASSERT_EQ(n, -1) << "cut at " << cut << " of " << z.size();
                    // Must come before the comparison: std::equal reads as many bytes from data as
                    // out holds and would run past its end if out were longer.
                    ASSERT_LE(out.size(), data.size());
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << "cut at " << cut;
                }
            }
        }
    }
}

TEST(Inflate, ManyHandlersAtOnce) {
    Bytes a = sample_data(70000, 21), b = sample_data(90000, 22);
    Bytes za = zlib_deflate(a, 9), zb = zlib_deflate(b, 1);
    MemoryInput ia{&za}, ib{&zb};
    InflateHandler ha = open_inflate_handler(memory_read, &ia);
    InflateHandler hb = open_inflate_handler(memory_read, &ib);
    Bytes oa, ob;
    char buf[1234];
    long n;
    bool more = true;
    // Goes on until neither handler delivers in the same round. The first is done after 57 calls
    // and the second after 91, so the first is also called repeatedly past its end. An error would
    // end the loop too and show up as short output.
    while (more) {
        more = false;
        if ((n = zip_inflate(ha, buf, sizeof buf)) > 0) oa.insert(oa.end(), buf, buf + n), more = true;
        if ((n = zip_inflate(hb, buf, 999)) > 0) ob.insert(ob.end(), buf, buf + n), more = true;
    }
    close_inflate_handler(ha);
    close_inflate_handler(hb);
    EXPECT_TRUE(oa == a);
    EXPECT_TRUE(ob == b);
}

}  // namespace
