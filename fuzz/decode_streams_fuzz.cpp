// Fuzz target for the decoding stream kinds: the first byte picks the kind
// (uuencode with and without HTML unquoting, Base64, quoted-printable,
// BinHex data fork or whole image) and how it is read; the rest is the
// encoded text.  tell must count exactly the bytes delivered.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streams/url_b64decode.h"
#include "streams/url_hqxdecode.h"
#include "streams/url_mem.h"
#include "streams/url_qsdecode.h"
#include "streams/url_uudecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<char> bytes(data + 1, data + size);
    UrlStream *mem = url_mem_open(bytes.data(), static_cast<long>(bytes.size()), 0);
    if (mem == nullptr) return 0;
    int pick = data[0] % 6;
    uudecode_unquote_html = pick == 1;
    UrlStream *u;
    switch (pick) {
        case 0:
        case 1: u = url_uudecode_open(mem, 1); break;
        case 2: u = url_b64decode_open(mem, 1); break;
        case 3: u = url_qsdecode_open(mem, 1); break;
        default: u = url_hqxdecode_open(mem, pick == 4, 1); break;
    }
    long step = 1 + (data[0] >> 3);
    long total = 0;
    char buf[64];
    for (;;) {
        long n;
        if (step & 1) {
            int c = url_fgetc(u);
            n = c < 0 ? 0 : 1;
        } else {
            n = url_read(u, buf, step < 64 ? step : 64);
        }
        if (n <= 0) break;
        total += n;
        if (url_tell(u) != total) __builtin_trap();
    }
    url_close(u);
    return 0;
}
