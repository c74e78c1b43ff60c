// The record head and the read, byte read, tell and close shared by the
// decoding stream kinds (uuencode, Base64, quoted-printable, BinHex): each
// kind only supplies a refill that decodes the next block from its reader.
#pragma once
#include "streams/url.h"

struct DecodeStream {
    UrlStream common;
    UrlStream *reader;
    long base_pos;  // decoded bytes delivered before the current block
    int cursor, block_len;
    int finished;    // no more decoded data will come
    int input_done;  // the input has ended: the current block is the last
    int autoclose;
    // Fills decoded/block_len with the next block; 0 when nothing came.
    int (*refill)(DecodeStream *d);
    unsigned char *decoded;
};

// Opens a record of size bytes (at least a DecodeStream) of the given kind
// whose block area is decoded; the kind's own fields follow the head.
DecodeStream *decode_stream_alloc(int size, int type, UrlStream *reader, int autoclose,
                                  int (*refill)(DecodeStream *d));

// Starts a new block: cursor moves into base_pos.  decode_stream_fill runs
// the refill; at the end it sets finished and gives -1.
int decode_stream_fill(DecodeStream *d);
long decode_stream_read(UrlStream *url, void *buff, long n);
int decode_stream_fgetc(UrlStream *url);
long decode_stream_tell(UrlStream *url);
void decode_stream_close(UrlStream *url);
