// Fuzz target for the Japanese text-code converter: the first byte picks the
// codes and the capacity, the rest is the text; converts into a buffer of
// that capacity and in place, and checks that nothing goes past the room.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/japanese_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const char *const icodes[] = {nullptr, "EUC", "SJIS", "JIS"};
    static const char *const ocodes[] = {"EUC", "EUCK", "SJIS", "SJISK", "JIS", "JISK", "ujis", "other"};
    const char *icode = icodes[data[0] & 3];
    const char *ocode = ocodes[(data[0] >> 2) & 7];
    int cap = data[1] & 0x7F;
    if (data[0] & 0x20) cap = -1;
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    size_t len = strlen(text.data());
    check_kanji_code(text.data());

    size_t room = cap < 0 ? 6 * len + 1 : static_cast<size_t>(cap);
    std::vector<char> out(room + 1, '\x5A');
    nkf_convert(text.data(), out.data(), cap, icode, ocode);
    if (out[room] != '\x5A') abort();  // wrote past its capacity

    // In place: the buffer holds the text and, for a given capacity, that many bytes.
    std::vector<char> inplace(text);
    if (cap > 0) inplace.resize(std::max(inplace.size(), static_cast<size_t>(cap)), '\0');
    inplace.push_back('\x5A');
    nkf_convert(inplace.data(), nullptr, cap, icode, ocode);
    if (inplace.back() != '\x5A') abort();
    return 0;
}
