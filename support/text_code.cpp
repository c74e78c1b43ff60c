/*
 * Converts text to the console code, the WRD code or a code named by the caller. code_convert
 * settles the simple cases itself and hands the rest to code_convert_japan, which calls
 * nkf_convert or falls back to a plain copy or an ASCII dump. The two default codes are static
 * state shared by these calls: they are chosen at the first conversion that needs them and stay
 * until reset_text_codes, so a later change of setting has no effect before then.
 */
#include "support/text_code.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "support/japanese_text.h"
#include "support/shared_tables.h"

static const char *mode = nullptr;      // console code
static const char *wrd_mode = nullptr;  // WRD code

const char *console_text_code(void) { return mode; }
const char *wrd_text_code(void) { return wrd_mode; }
void reset_text_codes(void) { mode = wrd_mode = nullptr; }

static bool is_printable_ascii(const char *s) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
        if (*p < 0x20 || *p > 0x7E) return false;
    return true;
}

// Copies at most n bytes into out and terminates it at byte n.
static void copy_n(const char *in, char *out, int n) {
    // A null out means the text stays in its own buffer, where it is not cut to n bytes.
    if (out == nullptr || n < 0) return;
    strncpy(out, in, static_cast<size_t>(n));
    out[n] = '\0';
}

static void choose_codes(void) {
    const char *src = output_text_code;
    if (src == nullptr || strstr(src, "AUTO") != nullptr) {
        src = getenv("LANG");
        if (src == nullptr || *src == '\0') {
            mode = wrd_mode = "ASCII";
            return;
        }
    }
    // The order matters because matches are by substring: "SJIS" and "JISk" both contain "JIS", so
    // they are tested first. A LANG of "ja_JP.eucJP" matches "euc" and gives EUC, while
    // "ja_JP.UTF-8" matches nothing and ends as NOCNV.
    auto has = [src](const char *w) { return strstr(src, w) != nullptr; };
    if (has("ASCII") || has("ascii")) {
        mode = wrd_mode = "ASCII";
    } else if (has("NOCNV") || has("nocnv")) {
        mode = wrd_mode = "NOCNV";
    } else if (has("EUC") || has("euc") || has("ujis") || strcmp(src, "japanese") == 0) {
        mode = "EUC";
        wrd_mode = "EUCK";
    } else if (has("SJIS") || has("sjis")) {
        mode = "SJIS";
        wrd_mode = "SJISK";
    } else if (has("JISk") || has("jisk")) {
        mode = wrd_mode = "JISK";
    } else if (has("JIS") || has("jis")) {
        mode = "JIS";
        wrd_mode = "JISK";
    } else if (strcmp(src, "ja") == 0) {
        mode = "EUC";
        wrd_mode = "EUCK";
    } else {
        mode = wrd_mode = "NOCNV";
    }
}

void code_convert_dump(char *in, char *out, int n, const char *ocode) {
    if (ocode == nullptr) ocode = output_text_code;
    // WRD_TEXT_CODE is a marker, not a readable address, so it must be ruled out before strstr
    // looks at ocode.
    if (ocode == nullptr || ocode == WRD_TEXT_CODE ||
        (strstr(ocode, "ASCII") == nullptr && strstr(ocode, "ascii") == nullptr)) {
        copy_n(in, out, n);
        return;
    }
    if (out == nullptr) out = in;
    int i = 0;
    // Each byte is judged alone, so a two-byte character outside ASCII can become two dots. The
    // terminator may land at out[n], so the buffer needs n + 1 bytes.
    for (; i < n && in[i]; i++) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        out[i] = (c < 0x20 || c > 0x7E) ? '.' : static_cast<char>(c);
    }
    out[i] = '\0';
}

void code_convert_japan(char *in, char *out, int n, const char *icode, const char *ocode) {
    if (ocode != nullptr && ocode != WRD_TEXT_CODE) {
        nkf_convert(in, out, n, icode, ocode);
        if (out != nullptr) out[n] = '\0';
        return;
    }
    if (mode == nullptr || wrd_mode == nullptr) choose_codes();
    // Only null and WRD_TEXT_CODE get this far; named codes returned above.
    const char *code = ocode == nullptr ? mode : wrd_mode;
    if (strcmp(code, "NOCNV") == 0) {
        copy_n(in, out, n);
    } else if (strcmp(code, "ASCII") == 0) {
        code_convert_dump(in, out, n, "ASCII");
    } else {
        nkf_convert(in, out, n, icode, code);
        if (out != nullptr) out[n] = '\0';
    }
}

void code_convert(char *in, char *out, int outsiz, const char *icode, const char *ocode) {
    if (outsiz < 1) return;  // no room even for the terminator
    if (is_printable_ascii(in)) {
        copy_n(in, out, outsiz - 1);
        return;
    }
    if (ocode != nullptr && ocode != WRD_TEXT_CODE) {
        if (strcasecmp(ocode, "nocnv") == 0) {
            copy_n(in, out, outsiz - 1);
            return;
        }
        if (strcasecmp(ocode, "ascii") == 0) {
            code_convert_dump(in, out, outsiz - 1, "ASCII");
            return;
        }
    }
    code_convert_japan(in, out, outsiz - 1, icode, ocode);
}
