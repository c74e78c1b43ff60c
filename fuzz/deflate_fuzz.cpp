// Deflate round trip on arbitrary bytes: what our compressor makes at any
// level must inflate back to the input with our decoder.  The first byte
// picks the level and the buffer sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/deflate.h"
#include "streams/inflate.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size, pos, chunk;
};

long read_input(char *buf, long size, void *v) {
    auto *in = static_cast<Input *>(v);
    size_t n = in->size - in->pos;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    if (n > in->chunk) n = in->chunk;
    if (n == 0) return 0;
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<long>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int level = 1 + data[0] % 9;
    static const long sizes[] = {1, 100, 16384, 70000};
    static const size_t chunks[] = {SIZE_MAX, 1, 777, 40000};
    long bufsize = sizes[(data[0] >> 4) & 3];
    Input in{data + 1, size - 1, 0, chunks[(data[0] >> 6) & 3]};

    std::vector<uint8_t> packed;
    DeflateHandler d = open_deflate_handler(read_input, &in, level);
    std::vector<char> buf(static_cast<size_t>(bufsize));
    long n;
    while ((n = zip_deflate(d, buf.data(), bufsize)) > 0) packed.insert(packed.end(), buf.begin(), buf.begin() + n);
    close_deflate_handler(d);

    // Empty input gives empty output, not a stream.
    if (size == 1) {
        if (!packed.empty()) __builtin_trap();
        return 0;
    }
    Input pin{packed.data(), packed.size(), 0, 4093};
    InflateHandler h = open_inflate_handler(read_input, &pin);
    std::vector<uint8_t> back;
    while ((n = zip_inflate(h, buf.data(), bufsize)) > 0) back.insert(back.end(), buf.begin(), buf.begin() + n);
    close_inflate_handler(h);
    if (n != 0 || back.size() != size - 1 || memcmp(back.data(), data + 1, size - 1) != 0) __builtin_trap();
    return 0;
}
