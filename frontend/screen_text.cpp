// Conversion of song text for a UTF-8 screen with the C library's iconv.
// The converters are opened once per character set and kept: a lyric line
// is redrawn many times a second.
#include "frontend/screen_text.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>

#include "platform/screen.h"
#include "support/text_code.h"

namespace {
// The iconv name of a text code that code_convert writes, NULL for codes
// whose high bytes have no known meaning (ASCII, NOCNV).
const char *charset_of_code(const char *code) {
    if (code == nullptr) return nullptr;
    if (strcmp(code, "EUC") == 0 || strcmp(code, "EUCK") == 0) return "EUC-JP";
    // Japanese PCs write the Windows superset of Shift JIS.
    if (strcmp(code, "SJIS") == 0 || strcmp(code, "SJISK") == 0) return "CP932";
    if (strcmp(code, "JIS") == 0) return "ISO-2022-JP";
    // JIS with the half-width kana set.
    if (strcmp(code, "JISK") == 0) return "ISO-2022-JP-3";
    return nullptr;
}

struct Converters {
    std::map<std::string, iconv_t> open;
    ~Converters() {
        for (auto &c : open)
            if (c.second != reinterpret_cast<iconv_t>(-1)) iconv_close(c.second);
    }
};

iconv_t converter(const char *charset) {
    static Converters converters;
    auto it = converters.open.find(charset);
    if (it != converters.open.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", charset);
    converters.open[charset] = cd;
    return cd;
}
}  // namespace

std::string screen_text_from(const char *text, const char *charset) {
    iconv_t cd = converter(charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char *in = const_cast<char *>(text);
    size_t left = strlen(text);
    char buf[256];
    while (left > 0) {
        char *o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        if (errno == EILSEQ) {
            // One byte the code does not know: a mark for it, and on.
            out += '?';
            in++;
            left--;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        break;  // EINVAL: the last character is cut short
    }
    // The shift sequence that ends a stateful code writes no character.
    char *o = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &room);
    out.append(buf, static_cast<size_t>(o - buf));
    return out;
}

std::string screen_text(const char *text) {
    if (text == nullptr) return std::string();
    const char *charset = v_utf8() ? charset_of_code(console_text_code()) : nullptr;
    if (charset == nullptr) return text;
    return screen_text_from(text, charset);
}
