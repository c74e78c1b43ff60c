// Test fixtures for the deflate codecs: an LSB-first bit writer for
// hand-made streams, canonical codes, sample data, zlib and gzip encoders,
// and a driver that runs our decoder over memory.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "streams/inflate.h"

namespace deflate_fixtures {

using Bytes = std::vector<uint8_t>;

struct BitWriter {
    Bytes out;
    uint64_t acc = 0;
    unsigned n = 0;
    // Plain fields go least significant bit first.
    void put(unsigned value, unsigned bits) {
        acc |= static_cast<uint64_t>(value) << n;
        n += bits;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    // Huffman codes go most significant bit first.
    void code(unsigned c, unsigned len) {
        for (unsigned i = len; i-- > 0;) put((c >> i) & 1, 1);
    }
    void align() {
        if (n > 0) put(0, 8 - n);
    }
    Bytes bytes() {
        align();
        return out;
    }
};

// RFC 1951 canonical codes of a set of lengths (0 = no code).
inline std::vector<unsigned> canonical_codes(const std::vector<unsigned> &len) {
    unsigned count[17] = {}, next[17] = {};
    for (unsigned l : len) count[l]++;
    count[0] = 0;
    for (int b = 1; b <= 16; b++) next[b] = (next[b - 1] + count[b - 1]) << 1;
    std::vector<unsigned> codes(len.size(), 0);
    for (size_t i = 0; i < len.size(); i++) {
        if (len[i] != 0) codes[i] = next[len[i]]++;
    }
    return codes;
}

inline void fixed_literal(BitWriter &w, unsigned sym) {
    if (sym < 144) {
        w.code(0x30 + sym, 8);
    } else if (sym < 256) {
        w.code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
        w.code(sym - 256, 7);
    } else {
        w.code(0xC0 + sym - 280, 8);
    }
}

// Block header: final bit, then the 2-bit kind.
inline void block_header(BitWriter &w, bool final_block, unsigned kind) {
    w.put(final_block ? 1 : 0, 1);
    w.put(kind, 2);
}

// A code-length code that gives all 19 symbols a code: 0..12 four bits,
// 13..18 five bits.
inline std::vector<unsigned> code_length_lengths() {
    std::vector<unsigned> l(19, 4);
    for (int i = 13; i < 19; i++) l[i] = 5;
    return l;
}

struct ClOp {
    unsigned sym, extra;
};

// A dynamic block header with HLIT/HDIST as given and the code-length
// symbols spelled out; use dynamic_header() for plain length lists.
inline void dynamic_header_ops(BitWriter &w, bool final_block, unsigned nl, unsigned nd,
                               const std::vector<ClOp> &ops) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    block_header(w, final_block, 2);
    w.put(nl - 257, 5);
    w.put(nd - 1, 5);
    w.put(19 - 4, 4);
    auto cl = code_length_lengths();
    for (unsigned s : order) w.put(cl[s], 3);
    auto codes = canonical_codes(cl);
    for (const ClOp &op : ops) {
        w.code(codes[op.sym], cl[op.sym]);
        if (op.sym == 16) w.put(op.extra, 2);
        if (op.sym == 17) w.put(op.extra, 3);
        if (op.sym == 18) w.put(op.extra, 7);
    }
}

inline void dynamic_header(BitWriter &w, bool final_block, const std::vector<unsigned> &lit,
                           const std::vector<unsigned> &dist) {
    std::vector<ClOp> ops;
    for (unsigned l : lit) ops.push_back({l, 0});
    for (unsigned l : dist) ops.push_back({l, 0});
    dynamic_header_ops(w, final_block, static_cast<unsigned>(lit.size()), static_cast<unsigned>(dist.size()),
                       ops);
}

// Compressible data with text, runs, far repeats and random stretches.
inline Bytes sample_data(size_t size, unsigned seed = 1) {
    std::mt19937 rng(seed);
    static const char *words[] = {"note ", "on ", "off ", "channel ", "program ", "tempo ", "\n", "sample "};
    Bytes out;
    while (out.size() < size) {
        switch (rng() % 5) {
        case 0:
        case 1:
            for (const char *p = words[rng() % 8]; *p; p++) out.push_back(static_cast<uint8_t>(*p));
            break;
        case 2:
            out.insert(out.end(), 20 + rng() % 300, static_cast<uint8_t>(rng()));
            break;
        case 3:
            for (int i = 0, n = 50 + rng() % 400; i < n; i++) out.push_back(static_cast<uint8_t>(rng()));
            break;
        default:
            if (out.size() > 40000) {
                size_t from = out.size() - 1 - rng() % 32768, len = 3 + rng() % 600;
                for (size_t i = 0; i < len; i++) out.push_back(out[from + i]);
            }
        }
    }
    out.resize(size);
    return out;
}

inline Bytes random_bytes(size_t size, unsigned seed = 3) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto &b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Raw deflate by zlib; level 0 gives stored blocks.
inline Bytes zlib_deflate(const Bytes &in, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
    Bytes out(deflateBound(&z, in.size()) + 16);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : Bytes{};
}

// zlib's raw inflate; false when the data is not a complete stream.
inline bool zlib_inflate(const Bytes &in, Bytes *out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out->clear();
    int r;
    do {
        uint8_t chunk[65536];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        r = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// The raw deflate data of `gzip -<level>`, its header stripped.
inline Bytes gzip_raw(const Bytes &in, int level) {
    char name[] = "/tmp/larkspin-gzXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "wb");
    fwrite(in.data(), 1, in.size(), f);
    fclose(f);
    std::string cmd = "gzip -c -n -" + std::to_string(level) + " < " + name;
    FILE *p = popen(cmd.c_str(), "r");
    Bytes gz;
    uint8_t buf[65536];
    size_t got;
    while (p != nullptr && (got = fread(buf, 1, sizeof buf, p)) > 0) gz.insert(gz.end(), buf, buf + got);
    if (p != nullptr) pclose(p);
    unlink(name);
    if (gz.size() < 18 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 8) return {};
    size_t pos = 10;
    unsigned flags = gz[3];
    if (flags & 4) pos += 2 + gz[10] + 256u * gz[11];
    for (unsigned bit : {8u, 16u}) {
        if (flags & bit) {
            while (pos < gz.size() && gz[pos] != 0) pos++;
            pos++;
        }
    }
    if (flags & 2) pos += 2;
    return Bytes(gz.begin() + static_cast<long>(pos), gz.end() - 8);
}

// Input for a handler: the bytes handed out `chunk` at a time.
struct MemoryInput {
    const Bytes *data;
    size_t pos = 0;
    size_t chunk = SIZE_MAX;
    long calls = 0;
    bool fail_at_end = false;  // -1 instead of 0 once used up
};

inline long memory_read(char *buf, long size, void *v) {
    auto *in = static_cast<MemoryInput *>(v);
    in->calls++;
    size_t left = in->data->size() - in->pos;
    if (left == 0) return in->fail_at_end ? -1 : 0;
    size_t n = static_cast<size_t>(size);
    if (n > left) n = left;
    if (n > in->chunk) n = in->chunk;
    memcpy(buf, in->data->data() + in->pos, n);
    in->pos += n;
    return static_cast<long>(n);
}

struct Inflated {
    Bytes out;
    long last = 0;  // the call result that ended the loop: 0 or -1
};

// Runs our decoder to its end with buffers of `bufsize`.
inline Inflated our_inflate(const Bytes &data, long bufsize, size_t read_chunk = SIZE_MAX) {
    MemoryInput in{&data};
    in.chunk = read_chunk;
    InflateHandler h = open_inflate_handler(memory_read, &in);
    Inflated r;
    std::vector<char> buf(static_cast<size_t>(bufsize));
    for (;;) {
        long n = zip_inflate(h, buf.data(), bufsize);
        if (n <= 0) {
            r.last = n;
            break;
        }
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + n);
        if (r.out.size() > (64u << 20)) break;  // a runaway decoder
    }
    close_inflate_handler(h);
    return r;
}

}  // namespace deflate_fixtures
