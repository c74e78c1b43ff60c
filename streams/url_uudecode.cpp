// Uuencode decoding stream: one line a block, its first character giving
// the count of bytes the line holds.  A line shorter than its count asks
// for decodes the missing characters as zero bits (trailing blanks are
// often stripped in transit) and never reads past the line.
#include "streams/url_uudecode.h"

#include <cstring>

int uudecode_unquote_html = 0;

namespace {

constexpr int UU_LINE = 5120;
constexpr int UU_BLOCK = 128;

struct URL_uudecode {
    DecodeStream d;
    unsigned char block[UU_BLOCK];
};

int uu_value(int c) { return (c - ' ') & 63; }

// Undoes "&lt;", "&gt;" and "&amp;" in place; the length that is left.
size_t unquote_html(char *line, size_t len) {
    static const struct {
        const char *entity;
        char c;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    size_t out = 0;
    for (size_t i = 0; i < len;) {
        bool done = false;
        if (line[i] == '&') {
            for (const auto &e : entities) {
                size_t m = strlen(e.entity);
                if (len - i >= m && memcmp(line + i, e.entity, m) == 0) {
                    line[out++] = e.c;
                    i += m;
                    done = true;
                    break;
                }
            }
        }
        if (!done) line[out++] = line[i++];
    }
    return out;
}

int uudecodeline(DecodeStream *d) {
    char line[UU_LINE];
    if (url_gets(d->reader, line, sizeof line) == nullptr) return 0;
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) len--;
    // An empty line or "end" is the end too, where the empty-count line was lost.
    if (len == 0 || (len == 3 && memcmp(line, "end", 3) == 0)) return 0;
    int count = uu_value(static_cast<unsigned char>(line[0]));
    if (count < 1) return 0;
    if (uudecode_unquote_html) {
        while (len > 0 && strchr("\r\n\t ", line[len - 1]) != nullptr) len--;
        if (4L * count != 3L * static_cast<long>(len) - 3) len = unquote_html(line, len);
    }
    auto ch = [&](size_t i) { return i < len ? uu_value(static_cast<unsigned char>(line[i])) : 0; };
    int n = 0;
    for (size_t i = 1; n < count; i += 4) {
        int c0 = ch(i), c1 = ch(i + 1), c2 = ch(i + 2), c3 = ch(i + 3);
        d->decoded[n++] = static_cast<unsigned char>(c0 << 2 | c1 >> 4);
        if (n < count) d->decoded[n++] = static_cast<unsigned char>(c1 << 4 | c2 >> 2);
        if (n < count) d->decoded[n++] = static_cast<unsigned char>(c2 << 6 | c3);
    }
    d->block_len = n;
    return n;
}

}  // namespace

UrlStream *url_uudecode_open(UrlStream *reader, int autoclose) {
    URL_uudecode *u = reinterpret_cast<URL_uudecode *>(
        decode_stream_alloc(sizeof(URL_uudecode), URL_uudecode_t, reader, autoclose, uudecodeline));
    u->d.decoded = u->block;
    return &u->d.common;
}
