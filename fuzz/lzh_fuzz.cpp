// Fuzzes the LZH decoders.  Input: method index byte, original size (3
// bytes, little-endian, at most 1 MiB), output buffer size byte, then the
// compressed member.  The decoder must end, never deliver more than the
// original size and never touch memory outside its record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory_input.h"
#include "streams/lzh_decode.h"

namespace {

const char *const METHODS[] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                               "-lzs-", "-lz5-", "-lz4-", "-lhd-", "-lh6-", "-lh7-"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const char *method = METHODS[data[0] % (sizeof METHODS / sizeof METHODS[0])];
    long origsize = static_cast<long>((data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF);
    long bufsize = data[4] + 1;
    Input in{data + 5, size - 5};
    LzhDecodeHandler h = open_unlzh_handler(read_input, method, static_cast<long>(in.left), origsize, &in);
    if (h == nullptr) return 0;
    std::vector<char> buf(static_cast<size_t>(bufsize));
    long total = 0;
    for (long calls = 0;; calls++) {
        long n = unlzh(h, buf.data(), bufsize);
        if (n <= 0) break;
        if (n > bufsize) __builtin_trap();
        total += n;
        if (total > origsize || calls > origsize + 2) __builtin_trap();
    }
    close_unlzh_handler(h);
    return 0;
}
