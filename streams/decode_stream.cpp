// The operations the decoding stream kinds share: blocks are decoded on
// demand and copied out; the kinds differ only in their refill.
#include "streams/decode_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Serves decoded bytes from one block at a time: decode_stream_read and decode_stream_fgetc take
// them at cursor, and when the block is used up decode_stream_fill asks the kind's refill for
// another. Allocation hooks these shared calls into the common head but does not set decoded,
// which must point at the block area before bytes are taken from it.
DecodeStream *decode_stream_alloc(int size, int type, UrlStream *reader, int autoclose,
                                  int (*refill)(DecodeStream *d)) {
    DecodeStream *d = reinterpret_cast<DecodeStream *>(alloc_url(size));
    d->common.type = type;
    d->common.url_read = decode_stream_read;
    d->common.url_fgetc = decode_stream_fgetc;
    d->common.url_tell = decode_stream_tell;
    d->common.url_close = decode_stream_close;
    d->reader = reader;
    d->autoclose = autoclose;
    d->refill = refill;
    return d;
}

int decode_stream_fill(DecodeStream *d) {
    // Runs before cursor is cleared, or tell would jump back: with base_pos 90 and 45 bytes taken,
    // base_pos becomes 135.
    d->base_pos += d->cursor;
    d->cursor = 0;
    d->block_len = 0;
    if (d->finished || d->refill(d) <= 0 || d->block_len <= 0) {
        d->block_len = 0;
        d->finished = 1;
        return -1;
    }
    return 0;
}

long decode_stream_read(UrlStream *url, void *buff, long n) {
    DecodeStream *d = reinterpret_cast<DecodeStream *>(url);
    unsigned char *out = static_cast<unsigned char *>(buff);
    long done = 0;
    // A refill that hands over its last block must not set finished itself, or the block's bytes
    // would never be delivered.
    if (d->finished) return 0;
    while (done < n) {
        if (d->cursor >= d->block_len && decode_stream_fill(d) != 0) break;
        long take = d->block_len - d->cursor;
        if (take > n - done) take = n - done;
        memcpy(out + done, d->decoded + d->cursor, static_cast<size_t>(take));
        d->cursor += static_cast<int>(take);
        done += take;
    }
    return done;
}

int decode_stream_fgetc(UrlStream *url) {
    DecodeStream *d = reinterpret_cast<DecodeStream *>(url);
    if (d->finished) return -1;
    if (d->cursor >= d->block_len && decode_stream_fill(d) != 0) return -1;
    return d->decoded[d->cursor++];
}

long decode_stream_tell(UrlStream *url) {
    DecodeStream *d = reinterpret_cast<DecodeStream *>(url);
    return d->base_pos + d->cursor;
}

void decode_stream_close(UrlStream *url) {
    // Closing the reader may change errno; the caller still sees the value from before.
    int save = errno;
    DecodeStream *d = reinterpret_cast<DecodeStream *>(url);
    if (d->autoclose && d->reader) url_close(d->reader);
    free(d);
    errno = save;
}
