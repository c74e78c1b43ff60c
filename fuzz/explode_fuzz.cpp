// Fuzzes the explode decoder.  Input: method byte (0..3), original size (3
// bytes, little-endian, at most 1 MiB), output buffer size byte, then the
// imploded member.  The decoder must end, never deliver more than the
// original size and never touch memory outside its record and tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "memory_input.h"
#include "streams/explode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    int method = data[0] & 3;
    long origsize = static_cast<long>((data[1] | data[2] << 8 | data[3] << 16) & 0xFFFFF);
    long bufsize = data[4] + 1;
    Input in{data + 5, size - 5};
    ExplodeHandler h = open_explode_handler(read_input, method, static_cast<long>(in.left), origsize, &in);
    if (h == nullptr) return 0;
    std::vector<char> buf(static_cast<size_t>(bufsize));
    long total = 0;
    for (long calls = 0;; calls++) {
        long n = explode(h, buf.data(), bufsize);
        if (n <= 0) break;
        if (n > bufsize) __builtin_trap();
        total += n;
        if (total > origsize || calls > origsize + 2) __builtin_trap();
    }
    close_explode_handler(h);
    return 0;
}
