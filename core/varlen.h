// The variable-length numbers of MIDI files: seven bits a byte, high bit set
// on every byte but the last, at most four bytes.  The decoder takes its
// bytes from a callback, so it serves any reader.
#pragma once
#include <cstdint>

enum VarlenResult { VARLEN_OK = 0, VARLEN_SHORT = -1, VARLEN_TOO_LONG = -2 };

// next_byte() gives the next byte, or a negative value when there is none.
// On VARLEN_OK *value holds the number; otherwise it is left as it was.
template <class NextByte>
VarlenResult decode_varlen(NextByte next_byte, int32_t *value) {
    int32_t v = 0;
    for (int i = 0; i < 4; i++) {
        int c = next_byte();
        if (c < 0) return VARLEN_SHORT;
        v = (v << 7) | (c & 0x7f);
        if (!(c & 0x80)) {
            *value = v;
            return VARLEN_OK;
        }
    }
    return VARLEN_TOO_LONG;
}
