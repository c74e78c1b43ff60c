// A small implode encoder for the explode tests and the fuzz seeds: greedy
// matches over a hash chain, with fixed trees in three bands that fill the
// code space exactly.
#pragma once
#include <cstdint>
#include <vector>

#include "codec_fixture.h"

namespace codec_fixture {

struct Tree {
    std::vector<int> len;
    std::vector<unsigned> code;
};

// Canonical codes in the order huft_build assigns them.
inline Tree make_tree(std::vector<int> len) {
    Tree t{std::move(len), {}};
    t.code.assign(t.len.size(), 0);
    unsigned next = 0;
    // Shorter codes come first and symbols of one length go in index order; the shift lengthens
    // the next free code by one bit. Lengths {1, 2, 2} give 0, 10 and 11.
    for (int l = 1; l <= 16; l++) {
        for (size_t s = 0; s < t.len.size(); s++)
            if (t.len[s] == l) t.code[s] = next++;
        next <<= 1;
    }
    return t;
}

// Lengths in three bands that fill the code space exactly.
inline std::vector<int> banded(size_t n, size_t a, int la, size_t b, int lb, int lc) {
    std::vector<int> len(n, lc);
    for (size_t i = 0; i < a; i++) len[i] = la;
    for (size_t i = a; i < a + b; i++) len[i] = lb;
    return len;
}

inline Tree literal_tree() { return make_tree(banded(256, 64, 7, 64, 8, 9)); }       // .5 + .25 + .25
inline Tree length_tree() { return make_tree(banded(64, 16, 5, 16, 6, 7)); }
inline Tree distance_tree() { return make_tree(banded(64, 32, 7, 16, 6, 5)); }

// Packs equal lengths into run bytes, capped at 16 because the repeat count less one has to fit in
// four bits. The length tree becomes 03 F4 F5 F6 F6.
inline void put_list(LsbBitWriter &bw, const std::vector<int> &len) {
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
inline void put_code(LsbBitWriter &bw, const Tree &t, size_t sym) {
    for (int i = t.len[sym] - 1; i >= 0; i--) bw.put(((~t.code[sym]) >> i) & 1, 1);
}

struct Implode {
    bool lit;
    bool window8k;
    Tree lt = literal_tree(), ln = length_tree(), dt = distance_tree();
    LsbBitWriter bw;

    // The lists go out here, ahead of any literal or match, because the decoder needs the trees
    // before it can read a code.
    Implode(bool l, bool w) : lit(l), window8k(w) {
        if (lit) put_list(bw, lt.len);
        put_list(bw, ln.len);
        put_list(bw, dt.len);
    }
    // The 64 distance codes times 2^7 or 2^6 low-bit values cover exactly the 8192 or 4096 bytes
    // of the window.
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
    // dist must lie between 1 and window(), or its code falls outside the 64-entry tree. Distance
    // 1000 with the 8K window is sent as 999 = 7 * 128 + 103: the low bits 103 first, then code 7.
    void match(unsigned len, unsigned dist) {
        bw.put(0, 1);
        unsigned dm1 = dist - 1;
        bw.put(dm1 & ((1U << low_bits()) - 1), static_cast<int>(low_bits()));
        put_code(bw, dt, dm1 >> low_bits());
        unsigned lc = len - min_match();
        // Code 63 announces an extra byte, so a difference of exactly 63 still needs one, with
        // value 0.
        if (lc >= 63) {
            put_code(bw, ln, 63);
            bw.put(lc - 63, 8);
        } else {
            put_code(bw, ln, lc);
        }
    }
    void compress(const Bytes &d) {
        std::vector<long> head(1 << 16, -1), prev(d.size(), -1);
        // Reads three bytes, so every use is guarded by i + 3 <= d.size(). Collisions do no harm,
        // as the search compares the real bytes.
        auto hash = [&](size_t i) { return (d[i] << 8 ^ d[i + 1] << 4 ^ d[i + 2]) & 0xFFFF; };
        for (size_t i = 0; i < d.size();) {
            unsigned best = 0, best_dist = 0;
            if (i + 3 <= d.size()) {
                int steps = 0;
                // Walks from the newest position back, so on equal lengths the nearest match wins.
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
            // Enters every position a match covers, not just its start, so later matches can begin
            // inside it. This loop also does the outer loop's advance.
            for (size_t k = 0; k < step; k++, i++) {
                if (i + 3 <= d.size()) {
                    prev[i] = head[hash(i)];
                    head[hash(i)] = static_cast<long>(i);
                }
            }
        }
    }
    int method() const { return (lit ? 0 : 2) + (window8k ? 0 : 1); }
    // With a literal tree and the 8K window the flags are 6, which goes with method 0.
    uint16_t zip_flags() const { return static_cast<uint16_t>((window8k ? 2 : 0) | (lit ? 4 : 0)); }
};

}  // namespace codec_fixture
