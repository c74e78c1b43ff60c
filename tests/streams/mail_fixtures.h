// Helpers for the mail tests: encoders that make the text the decoding
// streams read (Base64, uuencode lines, BinHex with run-length escapes),
// reading a decoding stream whole, and the standard mail tools.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/shell.h"
#include "streams/url.h"
#include "streams/url_mem.h"

inline std::string pseudo_random_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

inline std::string base64_text(const std::string &data, size_t line = 76) {
    static const char *a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, cur;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(data[i]) << 16;
        size_t k = data.size() - i;
        if (k > 1) v |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (k > 2) v |= static_cast<uint8_t>(data[i + 2]);
        cur += a[v >> 18 & 63];
        cur += a[v >> 12 & 63];
        cur += k > 1 ? a[v >> 6 & 63] : '=';
        cur += k > 2 ? a[v & 63] : '=';
        if (cur.size() >= line) out += cur + "\r\n", cur.clear();
    }
    return out + cur + "\r\n";
}

// One uuencoded line of up to 45 bytes, with '`' for zero.
inline std::string uu_line(const std::string &data) {
    auto ch = [](int v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string out(1, ch(static_cast<int>(data.size())));
    for (size_t i = 0; i < data.size(); i += 3) {
        uint8_t b[3] = {0, 0, 0};
        for (size_t j = 0; j < 3 && i + j < data.size(); j++) b[j] = static_cast<uint8_t>(data[i + j]);
        out += ch(b[0] >> 2);
        out += ch((b[0] & 3) << 4 | b[1] >> 4);
        out += ch((b[1] & 15) << 2 | b[2] >> 6);
        out += ch(b[2] & 63);
    }
    return out + "\n";
}

// BinHex 4.0 text from its ':' to the closing ':'.  Runs of three or more
// use the 0x90 escape; a literal 0x90 is written 0x90 0.  CRCs are zero.
inline std::string binhex_text(const std::string &name, const std::string &data, const std::string &rsrc) {
    auto be32 = [](size_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string plain = std::string(1, static_cast<char>(name.size())) + name + '\0' + "TEXTttxt" +
                        std::string(2, '\0') + be32(data.size()) + be32(rsrc.size()) + std::string(2, '\0') + data +
                        std::string(2, '\0') + rsrc + std::string(2, '\0');
    std::string rle;
    for (size_t i = 0; i < plain.size();) {
        size_t j = i;
        while (j < plain.size() && plain[j] == plain[i] && j - i < 255) j++;
        std::string lit = plain[i] == '\x90' ? std::string("\x90\0", 2) : std::string(1, plain[i]);
        if (j - i >= 3)
            rle += lit + '\x90' + static_cast<char>(j - i);
        else
            for (size_t k = i; k < j; k++) rle += lit;
        i = j;
    }
    static const char *a = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string out = ":";
    uint32_t acc = 0;
    int bits = 0;
    size_t col = 1;
    auto put = [&](int v) {
        out += a[v];
        if (++col == 64) out += "\n", col = 0;
    };
    for (char c : rle) {
        acc = acc << 8 | static_cast<uint8_t>(c);
        bits += 8;
        while (bits >= 6) put(static_cast<int>(acc >> (bits -= 6) & 63));
    }
    if (bits > 0) put(static_cast<int>(acc << (6 - bits) & 63));
    return out + ":\n";
}

// Everything a stream delivers, by reads of the given size (1: byte reads);
// the stream is closed.
inline std::string drain(UrlStream *u, long step) {
    std::string out;
    if (u == nullptr) return "<null>";
    char buf[4096];
    for (;;) {
        if (step == 1) {
            int c = url_fgetc(u);
            if (c < 0) break;
            out += static_cast<char>(c);
        } else {
            long n = url_read(u, buf, step);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    url_close(u);
    return out;
}

// A memory stream over a copy of text, freed on close.
inline UrlStream *mem_stream(const std::string &text) {
    char *m = static_cast<char *>(malloc(text.size() + 1));
    memcpy(m, text.data(), text.size());
    return url_mem_open(m, static_cast<long>(text.size()), 1);
}

