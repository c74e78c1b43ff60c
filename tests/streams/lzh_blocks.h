// Static-code LZH blocks (-lh4- to -lh7-) built bit by bit, for the LZH
// decoder tests and the fuzz seeds: tokens of bytes and matches, complete
// codes over the symbols used, one block a call.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec_fixture.h"

namespace codec_fixture {

// A token: a byte (0..255) or a match (length, distance).
struct Token {
    int value;  // 0..255 a byte; 256.. a character code of a match
    unsigned dist = 0;
};

inline Token lit(int c) { return {c}; }
inline Token match(int len, unsigned dist) { return {len + 253, dist}; }

// Canonical codes as the decoder assigns them: by length, then by symbol.
inline std::vector<unsigned> canonical(const std::vector<int> &len) {
    std::vector<unsigned> code(len.size());
    unsigned next = 0;
    for (int l = 1; l <= 16; l++) {
        for (size_t s = 0; s < len.size(); s++)
            if (len[s] == l) code[s] = next++;
        next <<= 1;
    }
    return code;
}

// Complete code over the used symbols: lengths L-1 and L only.
inline std::vector<int> flat_lengths(const std::vector<bool> &used) {
    std::vector<int> len(used.size(), 0);
    int k = static_cast<int>(std::count(used.begin(), used.end(), true));
    int L = 1;
    while ((1 << L) < k) L++;
    int shorter = (1 << L) - k;
    for (size_t s = 0; s < used.size(); s++)
        if (used[s]) len[s] = shorter-- > 0 ? L - 1 : L;
    return len;
}

inline void put_code(MsbBitWriter &bw, const std::vector<int> &len, const std::vector<unsigned> &code, size_t s) {
    bw.put(code[s], len[s]);
}

// Short-code length list: 3 bits, or 7 followed by ones and a zero.
inline void put_pt_lengths(MsbBitWriter &bw, const std::vector<int> &len, int nbit, int special) {
    int n = static_cast<int>(len.size());
    while (n > 0 && len[static_cast<size_t>(n - 1)] == 0) n--;
    if (special > 0 && n < special) n = special;
    bw.put(static_cast<unsigned>(n), nbit);
    for (int i = 0; i < n; i++) {
        int l = len[static_cast<size_t>(i)];
        if (l < 7) {
            bw.put(static_cast<unsigned>(l), 3);
        } else {
            bw.put(7, 3);
            for (int j = 7; j < l; j++) bw.put(1, 1);
            if (l < 20) bw.put(0, 1);
        }
        if (i + 1 == special) bw.put(0, 2);
    }
}

// The temporary code: every one of its 19 symbols, 13 of 4 bits and 6 of 5.
inline std::vector<int> temp_lengths() {
    std::vector<int> t(19, 5);
    for (int i = 0; i < 13; i++) t[static_cast<size_t>(i)] = 4;
    return t;
}

inline void put_c_lengths(MsbBitWriter &bw, const std::vector<int> &clen) {
    std::vector<int> tl = temp_lengths();
    std::vector<unsigned> tc = canonical(tl);
    int n = 510;
    while (n > 0 && clen[static_cast<size_t>(n - 1)] == 0) n--;
    bw.put(static_cast<unsigned>(n), 9);
    for (int i = 0; i < n;) {
        if (clen[static_cast<size_t>(i)] != 0) {
            put_code(bw, tl, tc, static_cast<size_t>(clen[static_cast<size_t>(i)] + 2));
            i++;
            continue;
        }
        int run = 0;
        while (i + run < n && clen[static_cast<size_t>(i + run)] == 0 && run < 531) run++;
        if (run >= 20) {
            put_code(bw, tl, tc, 2);
            bw.put(static_cast<unsigned>(run - 20), 9);
        } else if (run >= 3) {
            put_code(bw, tl, tc, 1);
            bw.put(static_cast<unsigned>(run - 3), 4);
        } else {
            put_code(bw, tl, tc, 0);
            run = 1;
        }
        i += run;
    }
}

inline int pos_code(unsigned dist) {
    int j = 0;
    while ((1U << j) <= dist) j++;
    return j;  // 0 for 0, else bit length
}

// One static block (method with np position codes and a pbit count field).
inline void put_st1_block(MsbBitWriter &bw, const std::vector<Token> &toks, int np = 14, int pbit = 4) {
    std::vector<bool> cused(510, false), pused(static_cast<size_t>(np), false);
    for (const Token &t : toks) {
        cused[static_cast<size_t>(t.value)] = true;
        if (t.value > 255) pused[static_cast<size_t>(pos_code(t.dist))] = true;
    }
    if (std::count(cused.begin(), cused.end(), true) < 2) cused[cused[0] ? 1 : 0] = true;
    if (std::count(pused.begin(), pused.end(), true) < 2) pused[pused[0] ? 1 : 0] = true;
    std::vector<int> cl = flat_lengths(cused), pl = flat_lengths(pused);
    std::vector<unsigned> cc = canonical(cl), pc = canonical(pl);
    bw.put(static_cast<unsigned>(toks.size()), 16);
    put_pt_lengths(bw, temp_lengths(), 5, 3);
    put_c_lengths(bw, cl);
    put_pt_lengths(bw, pl, pbit, -1);
    for (const Token &t : toks) {
        put_code(bw, cl, cc, static_cast<size_t>(t.value));
        if (t.value > 255) {
            int j = pos_code(t.dist);
            put_code(bw, pl, pc, static_cast<size_t>(j));
            if (j > 1) bw.put(t.dist - (1U << (j - 1)), j - 1);
        }
    }
}

inline Bytes expand(const std::vector<Token> &toks) {
    Bytes out;
    for (const Token &t : toks) {
        if (t.value < 256) {
            out.push_back(static_cast<uint8_t>(t.value));
        } else {
            size_t from = out.size() - t.dist - 1;
            for (int i = 0; i < t.value - 253; i++) {
                uint8_t c = out.at(from + static_cast<size_t>(i));
                out.push_back(c);
            }
        }
    }
    return out;
}

}  // namespace codec_fixture
