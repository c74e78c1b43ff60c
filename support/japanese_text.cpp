// Stand-in until the converter is built: copies the text unchanged.
#include "support/japanese_text.h"

#include <cstring>

char *nkf_convert(char *in, char *out, int outsiz, const char *, const char *) {
    if (outsiz == 0) return in;
    size_t len = strlen(in);
    size_t cap = outsiz < 0 ? 6 * len + 1 : static_cast<size_t>(outsiz);
    if (out == nullptr) {
        if (len >= cap && cap > 0) in[cap - 1] = '\0';
        return in;
    }
    size_t n = len < cap ? len : cap;
    memcpy(out, in, n);
    if (n < cap) out[n] = '\0';
    return out;
}

char *nkf_conv(char *in, char *out, const char *ocode) { return nkf_convert(in, out, -1, nullptr, ocode); }

int check_kanji_code(const char *) { return -1; }
