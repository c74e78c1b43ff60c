// Raw deflate decoder (RFC 1951) and the inflating stream kind.
#pragma once
#include <cstdint>

#include "streams/decoder.h"
#include "streams/url.h"
#include "support/mblock.h"

typedef struct InflateHandler_t *InflateHandler;

InflateHandler open_inflate_handler(HandlerReadFunc read_func, void *user_val);
long zip_inflate(InflateHandler decoder, char *decode_buff, long decode_buff_size);
void close_inflate_handler(InflateHandler decoder);

// Decoding tables, shared with the explode decoder.
struct HuftEntry {
    uint8_t e;  // kind: extra bits, 15 end of block, 16 literal, 17..32 sub-table, 99 invalid
    uint8_t b;  // bits this entry consumes
    union {
        uint16_t n;
        HuftEntry *t;
    } v;
};
int huft_build(unsigned *b, unsigned n, unsigned s, const uint16_t *d, const uint16_t *e, HuftEntry **t, int *m,
               MemBlockPool *pool);
int huft_free(HuftEntry *t);

// compsize < 0: no limit.  With autoclose the stream below closes with it.
UrlStream *url_inflate_open(UrlStream *instream, long compsize, int autoclose);
