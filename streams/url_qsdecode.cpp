// Quoted-printable decoding stream: "=XY" is one byte of hexadecimal value
// XY (either case, as the mail standard has it), '=' at a line end joins
// the lines, everything else is copied.  An '=' not followed by two
// hexadecimal digits is kept as it is rather than turned into a wrong byte.
#include "streams/url_qsdecode.h"

namespace {

constexpr int QS_BLOCK = 5120;

struct URL_qsdecode {
    DecodeStream d;
    unsigned char block[QS_BLOCK];
    int back[2];  // bytes read ahead, to be read again as text
    int nback;
};

int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int next_byte(URL_qsdecode *u) {
    if (u->nback > 0) return u->back[--u->nback];
    return url_getc(u->d.reader);
}

void push_back(URL_qsdecode *u, int c) {
    if (c >= 0) u->back[u->nback++] = c;
}

int qsdecode(DecodeStream *d) {
    URL_qsdecode *u = reinterpret_cast<URL_qsdecode *>(d);
    int n = 0;
    if (d->input_done) return 0;
    while (n < QS_BLOCK) {
        int c = next_byte(u);
        if (c < 0) {
            d->input_done = 1;
            break;
        }
        if (c != '=') {
            d->decoded[n++] = static_cast<unsigned char>(c);
            continue;
        }
        int x = next_byte(u);
        if (x == '\n') continue;  // soft line break
        if (x == '\r') {
            int y = next_byte(u);
            if (y == '\n') continue;  // soft line break
            if (y == '=') {
                push_back(u, y);
                continue;
            }
            if (y >= 0) d->decoded[n++] = static_cast<unsigned char>(y);
            continue;
        }
        int y = hexval(x) >= 0 ? next_byte(u) : -1;
        if (y >= 0 && hexval(y) >= 0) {
            d->decoded[n++] = static_cast<unsigned char>(hexval(x) << 4 | hexval(y));
            continue;
        }
        // Not an escape: the '=' stays; what followed is read again.
        d->decoded[n++] = '=';
        push_back(u, y);
        push_back(u, x);
    }
    d->block_len = n;
    return n;
}

}  // namespace

UrlStream *url_qsdecode_open(UrlStream *reader, int autoclose) {
    URL_qsdecode *u = reinterpret_cast<URL_qsdecode *>(
        decode_stream_alloc(sizeof(URL_qsdecode), URL_qsdecode_t, reader, autoclose, qsdecode));
    u->d.decoded = u->block;
    return &u->d.common;
}
