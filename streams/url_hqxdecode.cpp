// BinHex 4.0 decoding stream.  Characters of the BinHex alphabet carry six
// bits each; the bytes they make carry the run-length escape 0x90 (0x90 0
// is a literal 0x90, 0x90 n repeats the byte before n times in all), which
// real files depend on, so it is expanded.  The decoded stream is a header
// (name, type, creator, flags, fork lengths, CRC), the data fork and its
// CRC, the resource fork and its CRC.  CRCs are not checked: damaged data
// ends early or reads wrong, as with the other decoders.
#include "streams/url_hqxdecode.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

constexpr int HQX_BLOCK = 255;
constexpr int MACBIN_HEADER = 128;
constexpr int HQX_END = -1;

struct URL_hqxdecode {
    DecodeStream d;
    unsigned char block[HQX_BLOCK];
    long datalen, rsrclen;
    long rest;   // bytes still to deliver from the current fork
    long zeros;  // padding bytes still to deliver
    int stage;   // 0 header not read, 1 data fork, 2 resource fork, 3 done
    int data_only;
    // Six-bit groups and the run-length layer.
    unsigned char group[3];
    int group_len, group_pos;
    int data_end;  // ':' or the end of input was seen
    int last;      // the byte a run repeats
    long repeat;   // copies of last still to give
};

struct HqxTable {
    signed char v[256];
    constexpr HqxTable() : v() {
        const char *alphabet = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
        for (int i = 0; i < 256; i++) v[i] = 0;
        for (int i = 0; i < 64; i++) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        v[static_cast<unsigned char>(':')] = HQX_END;
    }
};
constexpr HqxTable hqx_decode_table;

// The next character that is not a line end or blank, mapped; HQX_END at
// ':' or the end of input.
int hqxgetchar(UrlStream *reader) {
    for (;;) {
        int c = url_getc(reader);
        if (c < 0) return HQX_END;
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        return hqx_decode_table.v[c];
    }
}

// Decodes the next group of four characters; 0 when none is left.
int hqxdecode_chunk(URL_hqxdecode *u) {
    u->group_len = u->group_pos = 0;
    if (u->data_end) return 0;
    int c[4], got = 0;
    while (got < 4 && (c[got] = hqxgetchar(u->d.reader)) != HQX_END) got++;
    if (got >= 2) u->group[u->group_len++] = static_cast<unsigned char>(c[0] << 2 | c[1] >> 4);
    if (got >= 3) u->group[u->group_len++] = static_cast<unsigned char>(c[1] << 4 | c[2] >> 2);
    if (got == 4) u->group[u->group_len++] = static_cast<unsigned char>(c[2] << 6 | c[3]);
    if (got < 4) u->data_end = 1;
    return u->group_len;
}

int raw_byte(URL_hqxdecode *u) {
    if (u->group_pos >= u->group_len && hqxdecode_chunk(u) == 0) return -1;
    return u->group[u->group_pos++];
}

// The next byte with runs expanded, or -1.
int hqx_byte(URL_hqxdecode *u) {
    for (;;) {
        if (u->repeat > 0) {
            u->repeat--;
            return u->last;
        }
        int b = raw_byte(u);
        if (b != 0x90) return b < 0 ? -1 : (u->last = b);
        int n = raw_byte(u);
        if (n < 0) return -1;
        if (n == 0) return u->last = 0x90;
        u->repeat = n - 1;  // the byte before already came once
    }
}


long padding(long len) { return (MACBIN_HEADER - len % MACBIN_HEADER) % MACBIN_HEADER; }

// Reads the BinHex header; with the image wanted, the MacBinary-style
// header is put in the block.  The count of block bytes, or -1.
int hqxdecode_header(URL_hqxdecode *u) {
    unsigned char h[22 + 255];
    int n = hqx_byte(u);
    if (n < 0) return -1;
    h[0] = static_cast<unsigned char>(n);
    for (int i = 1; i < 22 + n; i++) {
        int b = hqx_byte(u);
        if (b < 0) return -1;
        h[i] = static_cast<unsigned char>(b);
    }
    const unsigned char *p = h + 1 + n + 1;  // type, creator, flags, lengths
    u->datalen = static_cast<long>(be32(p + 10));
    u->rsrclen = static_cast<long>(be32(p + 14));
    u->stage = 1;
    u->rest = u->datalen;
    if (u->data_only) return 0;
    unsigned char *m = u->block;
    memset(m, 0, MACBIN_HEADER);
    int namelen = n < 63 ? n : 63;
    m[1] = static_cast<unsigned char>(namelen);
    memcpy(m + 2, h + 1, static_cast<size_t>(namelen));
    memcpy(m + 65, p, 8);  // type and creator
    m[73] = p[8];          // the Finder flags' high byte
    memcpy(m + 83, p + 10, 8);
    return MACBIN_HEADER;
}

int hqxdecode(DecodeStream *d) {
    URL_hqxdecode *u = reinterpret_cast<URL_hqxdecode *>(d);
    if (d->input_done) return 0;
    int n = 0;
    if (u->stage == 0 && (n = hqxdecode_header(u)) < 0) return 0;
    while (n < HQX_BLOCK) {
        if (u->zeros > 0) {
            d->decoded[n++] = 0;
            u->zeros--;
        } else if (u->rest > 0) {
            int b = hqx_byte(u);
            if (b < 0) {
                d->input_done = 1;
                break;
            }
            d->decoded[n++] = static_cast<unsigned char>(b);
            u->rest--;
        } else if (u->stage == 1 && !u->data_only) {
            u->zeros = padding(u->datalen);
            hqx_byte(u);  // the data fork's CRC
            hqx_byte(u);
            u->rest = u->rsrclen;
            u->stage = 2;
        } else if (u->stage == 2) {
            u->zeros = padding(u->rsrclen);
            u->stage = 3;
        } else {
            break;
        }
    }
    d->block_len = n;
    return n;
}

}  // namespace

UrlStream *url_hqxdecode_open(UrlStream *reader, int data_only, int autoclose) {
    URL_hqxdecode *u = reinterpret_cast<URL_hqxdecode *>(
        decode_stream_alloc(sizeof(URL_hqxdecode), URL_hqxdecode_t, reader, autoclose, hqxdecode));
    u->d.decoded = u->block;
    u->data_only = data_only;
    return &u->d.common;
}
