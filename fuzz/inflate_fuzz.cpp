// Raw deflate decoder on arbitrary bytes: must end (data end or -1) without
// touching memory it does not own.  The first byte picks the output buffer
// size, so resumption inside matches and stored blocks is exercised too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/inflate.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size, pos;
};

long read_input(char *buf, long size, void *v) {
    auto *in = static_cast<Input *>(v);
    size_t n = in->size - in->pos;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    // Odd-sized reads keep the decoder at input-buffer edges.
    if (n > 4093) n = 4093;
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<long>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const long sizes[] = {1, 7, 300, 4096, 65536, 100000, 3, 1000};
    long bufsize = sizes[data[0] & 7];
    Input in{data + 1, size - 1, 0};
    InflateHandler h = open_inflate_handler(read_input, &in);
    std::vector<char> buf(static_cast<size_t>(bufsize));
    size_t total = 0;
    long n;
    while ((n = zip_inflate(h, buf.data(), bufsize)) > 0) {
        total += static_cast<size_t>(n);
        // Deflate expands at most 1032:1 with slack for the fixed codes.
        if (total > 1100 * size + 65536) __builtin_trap();
    }
    close_inflate_handler(h);
    return 0;
}
