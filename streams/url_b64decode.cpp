// Base64 decoding stream: groups of four alphabet characters become three
// bytes; '=' or the end of input ends the data after the last whole byte.
// Bytes outside the alphabet (line ends, blanks, stray characters) are
// passed over, as the mail standard asks, so they cannot shift the bits.
#include "streams/url_b64decode.h"

#include <cstddef>

namespace {

constexpr int B64_BLOCK = 255;
constexpr int B64_END = -1;   // '=' or the end of input
constexpr int B64_SKIP = -2;  // not in the alphabet

struct URL_b64decode {
    DecodeStream d;
    unsigned char block[B64_BLOCK];
};

struct B64Table {
    signed char v[256];
    constexpr B64Table() : v() {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 256; i++) v[i] = B64_SKIP;
        for (int i = 0; i < 64; i++) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        v[static_cast<unsigned char>('=')] = B64_END;
    }
};
constexpr B64Table b64_decode_table;

// The next alphabet character as 0..63, or B64_END.
int b64getchar(UrlStream *reader) {
    for (;;) {
        int c = url_getc(reader);
        if (c < 0) return B64_END;
        int v = b64_decode_table.v[c];
        if (v != B64_SKIP) return v;
    }
}

int b64decode(DecodeStream *d) {
    if (d->input_done) return 0;
    int n = 0;
    while (n + 3 <= B64_BLOCK) {
        int c[4];
        int got = 0;
        while (got < 4 && (c[got] = b64getchar(d->reader)) != B64_END) got++;
        if (got >= 2) d->decoded[n++] = static_cast<unsigned char>(c[0] << 2 | c[1] >> 4);
        if (got >= 3) d->decoded[n++] = static_cast<unsigned char>(c[1] << 4 | c[2] >> 2);
        if (got == 4) d->decoded[n++] = static_cast<unsigned char>(c[2] << 6 | c[3]);
        if (got < 4) {
            d->input_done = 1;
            break;
        }
    }
    d->block_len = n;
    return n;
}

}  // namespace

UrlStream *url_b64decode_open(UrlStream *reader, int autoclose) {
    URL_b64decode *u = reinterpret_cast<URL_b64decode *>(
        decode_stream_alloc(sizeof(URL_b64decode), URL_b64decode_t, reader, autoclose, b64decode));
    u->d.decoded = u->block;
    return &u->d.common;
}
