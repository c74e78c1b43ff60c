// Drives a caching stream over a memory stream with a script of reads,
// byte reads, line reads, seeks and limits taken from the input, and checks
// every result against the same script on the memory stream alone: the
// cache must be invisible to its reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "streams/url.h"
#include "streams/url_cache.h"
#include "streams/url_mem.h"

static void check(bool ok) {
    if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t nops = std::min<size_t>(data[0], (size - 1) / 3);
    const uint8_t *ops = data + 1;
    std::vector<char> payload(data + 1 + nops * 3, data + size);
    // A line read counts a line by its text length, so a NUL inside a line
    // is uncounted by a kind's own line read; lines here are text.
    for (char &c : payload)
        if (c == '\0') c = '\1';
    UrlStream *ref = url_mem_open(payload.data(), static_cast<long>(payload.size()), 0);
    UrlStream *src = url_mem_open(payload.data(), static_cast<long>(payload.size()), 0);
    UrlStream *cached = url_cache_open(src, 1);
    bool disabled = false;
    char a[300], b[300];
    for (size_t i = 0; i < nops; i++) {
        int op = ops[i * 3] % 7;
        int arg = ops[i * 3 + 1] | (ops[i * 3 + 2] << 8);
        switch (op) {
        case 0: {
            // Exact reads: a caching stream may serve fewer bytes a call.
            long n = arg % 300;
            long x = url_nread(ref, a, n), y = url_nread(cached, b, n);
            check(x == y && (x <= 0 || memcmp(a, b, static_cast<size_t>(x)) == 0));
            break;
        }
        case 1: check(url_fgetc(ref) == url_fgetc(cached)); break;
        case 2: check(url_getc(ref) == url_getc(cached)); break;
        case 3: {
            int n = 2 + arg % 298;  // n 0 and 1 differ by design between the two line reads
            char *x = url_gets(ref, a, n), *y = url_gets(cached, b, n);
            check((x == nullptr) == (y == nullptr));
            if (x) check(strcmp(x, y) == 0);
            break;
        }
        case 4:
            if (!disabled) {
                int whence = arg % 3;
                long off = (arg >> 2) % 600 - 300;
                check(url_seek(ref, off, whence) == url_seek(cached, off, whence));
                check(url_tell(ref) == url_tell(cached));
            }
            break;
        case 5:
            if (!disabled) {
                long lim = arg % 400 - 50;
                url_set_readlimit(ref, lim);
                url_set_readlimit(cached, lim);
            }
            break;
        case 6:
            if (!disabled && arg % 8 == 0) {
                url_cache_disable(cached);
                disabled = true;
            }
            break;
        }
    }
    url_close(cached);
    url_close(ref);
    return 0;
}
