// Conversion of NUL-terminated texts between the three Japanese codes of
// JIS X 0208 (7-bit JIS with escapes, EUC-JP, Shift_JIS), with the guesser
// for an unnamed input code.  The text-code front calls nkf_convert for
// every output code that is not a plain copy.  The converter works on small
// string streams and keeps its state in file statics, so conversions run one
// at a time.
//
// Bytes travel in pairs (first, second): first 0 is a lone byte, first -1
// the end of the text.  The input side (iconv) turns a pair into a JIS pair
// and hands it to the output writer (oconv).
#include "support/japanese_text.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// String stream: an input over the text or an output over a buffer of a
// fixed capacity.
struct SFILE {
    unsigned char *pointer;  // current position
    unsigned char *head;
    unsigned char *tail;  // one past the last usable byte
    char mode[20];        // "stdin" / "stdout", plus "newstr" when it owns a work buffer
};

SFILE *sopen(SFILE *sf, unsigned char *text, size_t count, const char *mode) {
    sf->pointer = sf->head = text;
    sf->tail = text + count;
    strncpy(sf->mode, mode, sizeof sf->mode - 1);
    sf->mode[sizeof sf->mode - 1] = '\0';
    return sf;
}

int sgetc(SFILE *sf) {
    if (sf->pointer >= sf->tail) return -1;
    return *sf->pointer++;
}

int sungetc(int c, SFILE *sf) {
    if (sf->pointer <= sf->head) return -1;
    *--sf->pointer = static_cast<unsigned char>(c);
    return c;
}

int sputc(int c, SFILE *sf) {
    if (sf->pointer >= sf->tail) return -1;
    *sf->pointer++ = static_cast<unsigned char>(c);
    return c;
}

size_t sroom(const SFILE *sf) { return static_cast<size_t>(sf->tail - sf->pointer); }
size_t swritten(const SFILE *sf) { return static_cast<size_t>(sf->pointer - sf->head); }

void sclose(SFILE *sf) {
    if (strstr(sf->mode, "newstr") && sf->head != nullptr && sf->tail - sf->head > 5120) free(sf->head);
    sf->pointer = sf->head = sf->tail = nullptr;
}

constexpr int ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// Full-width JIS X 0208 codes of the half-width katakana 0xA0..0xDF.
constexpr std::array<unsigned short, 64> cv = {
    0x2121, 0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527,
    0x2529, 0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A,
    0x252B, 0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F,
    0x2541, 0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552,
    0x2555, 0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568,
    0x2569, 0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// Voiced (ka..to, ha..ho) and semi-voiced (ha..ho) forms follow their plain
// kana in the JIS table.
constexpr std::array<unsigned short, 64> make_marked(int first, int last, int first2, int last2, int step) {
    std::array<unsigned short, 64> t{};
    for (int k = 0xA0; k <= 0xDF; k++)
        if ((k >= first && k <= last) || (k >= first2 && k <= last2))
            t[k - 0xA0] = static_cast<unsigned short>(cv[k - 0xA0] + step);
    return t;
}
constexpr std::array<unsigned short, 64> dv = make_marked(0xB6, 0xC4, 0xCA, 0xCE, 1);
constexpr std::array<unsigned short, 64> ev = make_marked(0, -1, 0xCA, 0xCE, 2);

// Conversion state, reset by every nkf_convert.
int input_f;
int x0201_f;
int estab_f;
int input_mode;
int shift_mode;
int output_mode;
char kanji_intro, ascii_intro;
int hold_buf[64];
int hold_count;
bool output_full;  // a unit did not fit: everything after it is dropped too
SFILE *sf_in, *sf_out;

using PairFunc = void (*)(int, int);
PairFunc iconv, oconv;

// Writes one character (a unit of bytes) whole or not at all, keeping
// `reserve` bytes free behind it; once one is refused nothing more goes out.
bool put_unit(const unsigned char *bytes, size_t n, size_t reserve) {
    if (output_full || n + reserve > sroom(sf_out)) {
        output_full = true;
        return false;
    }
    for (size_t i = 0; i < n; i++) sputc(bytes[i], sf_out);
    return true;
}

bool valid_pair(int a, int b) { return a >= 0x20 && a <= 0x7E && b >= 0x20 && b <= 0x7E; }

// The eighth bits of a pair go; a pair that is then no character writes
// nothing and makes the input code undecided again.
bool strip_pair(int &c2, int &c1) {
    c2 &= 0x7F, c1 &= 0x7F;
    if (valid_pair(c2, c1)) return true;
    estab_f = 0;
    return false;
}

void e_oconv(int c2, int c1) {
    if (c2 == -1) return;
    unsigned char u[2];
    if (c2 == 0) {
        if (c1 >= 0x80) {
            u[0] = 0x8E;
            u[1] = static_cast<unsigned char>(c1);
            put_unit(u, 2, 0);
        } else {
            u[0] = static_cast<unsigned char>(c1);
            put_unit(u, 1, 0);
        }
        return;
    }
    if (!strip_pair(c2, c1)) return;
    u[0] = static_cast<unsigned char>(c2 | 0x80);
    u[1] = static_cast<unsigned char>(c1 | 0x80);
    put_unit(u, 2, 0);
}

void s_oconv(int c2, int c1) {
    if (c2 == -1) return;
    unsigned char u[2];
    if (c2 == 0) {
        u[0] = static_cast<unsigned char>(c1);
        put_unit(u, 1, 0);
        return;
    }
    if (!strip_pair(c2, c1)) return;
    u[0] = static_cast<unsigned char>(((c2 - 1) >> 1) + (c2 <= 0x5E ? 0x71 : 0xB1));
    u[1] = static_cast<unsigned char>((c2 & 1) ? c1 + (c1 <= 0x5F ? 0x1F : 0x20) : c1 + 0x7E);
    put_unit(u, 2, 0);
}

// The JIS writer keeps room for the escape back to ASCII whenever it leaves
// ASCII, so a cut text still ends in ASCII mode.
void j_oconv(int c2, int c1) {
    constexpr size_t back_to_ascii = 3;
    unsigned char u[5];
    size_t n = 0;
    int mode;
    if (c2 == -1) {
        if (output_mode != 0) {
            // The room was kept, also when the text was cut.
            output_full = false;
            const unsigned char esc[3] = {ESC, '(', static_cast<unsigned char>(ascii_intro)};
            put_unit(esc, 3, 0);
            output_full = true;
            output_mode = 0;
        }
        return;
    }
    if (c2 == 0) {
        mode = c1 >= 0x80 ? 2 : 0;
        if (mode != output_mode) {
            u[n++] = ESC;
            u[n++] = '(';
            u[n++] = static_cast<unsigned char>(mode == 2 ? 'I' : ascii_intro);
        }
        u[n++] = static_cast<unsigned char>(mode == 2 ? c1 - 0x80 : c1);
    } else {
        c2 &= 0x7F, c1 &= 0x7F;
        mode = 1;
        if (output_mode != 1) {
            u[n++] = ESC;
            u[n++] = '$';
            u[n++] = static_cast<unsigned char>(kanji_intro);
        }
        if (valid_pair(c2, c1)) {
            u[n++] = static_cast<unsigned char>(c2);
            u[n++] = static_cast<unsigned char>(c1);
        }
    }
    if (put_unit(u, n, mode != 0 ? back_to_ascii : 0)) output_mode = mode;
}

void s_iconv(int c2, int c1) {
    if (c2 == 0 || c2 == -1) {
        oconv(c2, c1);
        return;
    }
    int a = c2 <= 0x9F ? 2 * c2 - 0xE1 : 2 * c2 - 0x161;
    int b;
    if (c1 <= 0x7F) {
        b = c1 - 0x1F;
    } else if (c1 <= 0x9E) {
        b = c1 - 0x20;
    } else {
        b = c1 - 0x7E;
        a++;
    }
    oconv(a, b);
}

bool is_kana(int c) { return c >= 0xA0 && c <= 0xDF; }
bool sjis_input() { return iconv == s_iconv; }

void send(int c2, int c1) {
    if (input_mode == 1)
        oconv(c2, c1);
    else
        iconv(c2, c1);
}

void put_jis(unsigned short code) { oconv(code >> 8, code & 0xFF); }

// A half-width katakana k, with a following voiced or semi-voiced mark
// folded in.  Returns false when the text ended while looking for the mark.
bool put_kana(int k) {
    for (;;) {
        if (!x0201_f) {
            send(0, k);
            return true;
        }
        int i = k - 0xA0;
        if (dv[i] == 0 && ev[i] == 0) {
            put_jis(cv[i]);
            return true;
        }
        int c = sgetc(sf_in);
        bool after_ss2 = false;
        if (!sjis_input() && shift_mode == 0 && c == 0x8E) {
            after_ss2 = true;
            c = sgetc(sf_in);
            if (c == -1) {
                put_jis(cv[i]);
                send(0, 0x8E);
                return false;
            }
        }
        if (c == -1) {
            put_jis(cv[i]);
            return false;
        }
        // In EUC input a mark comes only after 0x8E: a bare 0xDE or 0xDF
        // starts a kanji there.
        bool euc = !sjis_input() && shift_mode == 0;
        int mark = shift_mode ? c + 0x80 : (euc && !after_ss2) ? -1 : c;
        if (mark == 0xDE) {
            put_jis(dv[i]);
            return true;
        }
        if (mark == 0xDF && ev[i] != 0) {
            put_jis(ev[i]);
            return true;
        }
        put_jis(cv[i]);
        if (!after_ss2) {
            sungetc(c, sf_in);
            return true;
        }
        // 0x8E and a byte: the byte is the next half-width katakana.
        if (!is_kana(c)) {
            send(0, c);
            return true;
        }
        k = c;
    }
}

// Holds pairs while the input code is undecided, until a byte settles it,
// then sends them all.
void h_conv(int c2, int c1) {
    hold_count = 0;
    hold_buf[hold_count++] = c2;
    hold_buf[hold_count++] = c1;
    while (!estab_f && hold_count < 64) {
        int c = sgetc(sf_in);
        if (c == -1) break;
        if (c <= 0x7F) {
            hold_buf[hold_count++] = 0;
            hold_buf[hold_count++] = c;
            continue;
        }
        bool undecided = false;
        if (c <= 0x9F) {
            estab_f = 1, input_f = 5, iconv = s_iconv;
        } else if (c <= 0xDF) {
            estab_f = 1, input_f = 4, iconv = oconv;
        } else {
            undecided = true;
        }
        int d = sgetc(sf_in);
        if (d == -1) {
            hold_buf[hold_count++] = 0;
            hold_buf[hold_count++] = c;
            break;
        }
        if (d < 0x40) {  // no pair: the first byte is dropped
            hold_buf[hold_count++] = 0;
            hold_buf[hold_count++] = d;
            continue;
        }
        if (undecided && d <= 0xA0) estab_f = 1, input_f = 5, iconv = s_iconv;
        hold_buf[hold_count++] = c;
        hold_buf[hold_count++] = d;
    }
    for (int i = 0; i < hold_count; i += 2) iconv(hold_buf[i], hold_buf[i + 1]);
    hold_count = 0;
}

// An escape sequence after ESC; false when the text ended inside it.
bool read_escape() {
    int c = sgetc(sf_in);
    if (c == -1) {
        send(0, ESC);
        return false;
    }
    if (c != '$' && c != '(') {
        send(0, ESC);
        sungetc(c, sf_in);
        return true;
    }
    int d = sgetc(sf_in);
    if (c == '$' && (d == '@' || d == 'B')) {
        input_mode = 1, shift_mode = 0;
        return true;
    }
    if (c == '(' && d == 'I') {
        input_mode = 2, shift_mode = 2;
        return true;
    }
    if (c == '(' && (d == 'B' || d == 'J' || d == 'H')) {
        input_mode = 0, shift_mode = 0;
        return true;
    }
    send(0, ESC);
    send(0, c);
    if (d == -1) return false;
    sungetc(d, sf_in);
    return true;
}

bool stops_plain_run(int c) { return c > 0x7E || c == '=' || c == SO || c == ESC || c == '$'; }

void convert() {
    if (input_f == 4) {
        estab_f = 1, iconv = oconv;
    } else if (input_f == 5) {
        estab_f = 1, iconv = s_iconv;
    } else {
        estab_f = 0, iconv = oconv;
    }
    input_mode = shift_mode = output_mode = 0;
    int c2 = 0;  // pending first byte of a pair
    for (;;) {
        int c1 = sgetc(sf_in);
        // Plain ASCII is copied straight while nothing is pending or switched.
        while (c1 != -1 && c2 == 0 && input_mode == 0 && shift_mode == 0 && output_mode == 0 &&
               !stops_plain_run(c1)) {
            const unsigned char b = static_cast<unsigned char>(c1);
            put_unit(&b, 1, 0);
            c1 = sgetc(sf_in);
        }
        if (c1 == -1) break;
        if (c2 > 0x7F) {
            if (!estab_f && c1 > 0xA0) {
                h_conv(c2, c1);
            } else if (c1 >= 0x40) {
                if (!estab_f) estab_f = 1, input_f = 5, iconv = s_iconv;
                send(c2, c1);
            }
            c2 = 0;
        } else if (c2 != 0) {
            if (c1 > 0x20 && c1 != 0x7F) send(c2, c1);
            c2 = 0;
        } else if (c1 > 0x7F) {
            if (!estab_f) {
                if (c1 <= 0x9F)
                    estab_f = 1, input_f = 5, iconv = s_iconv;
                else if (c1 <= 0xDF)
                    estab_f = 1, input_f = 4, iconv = oconv;
                c2 = c1;
            } else if (sjis_input() && is_kana(c1)) {
                if (!put_kana(c1)) break;
            } else if (!sjis_input() && c1 == 0x8E) {
                int k = sgetc(sf_in);
                if (k == -1) break;
                if (is_kana(k)) {
                    if (!put_kana(k)) break;
                } else {
                    send(0, k);
                }
            } else {
                if (!sjis_input() && c1 <= 0x9F) iconv = s_iconv;
                c2 = c1;
            }
        } else if (c1 <= 0x20 || c1 == 0x7F) {
            if (c1 == SI) {
                shift_mode = 0;
            } else if (c1 == SO) {
                shift_mode = 1;
            } else if (c1 == ESC) {
                if (!read_escape()) break;
            } else {
                send(0, c1);
            }
        } else if (shift_mode) {
            if (is_kana(c1 + 0x80)) {
                if (!put_kana(c1 + 0x80)) break;
            } else {
                send(0, c1);
            }
        } else if (input_mode == 1) {
            c2 = c1;
        } else {
            send(0, c1);
        }
    }
    iconv(-1, 0);
}

void set_output_code(const char *ocode) {
    auto has = [ocode](const char *w) { return ocode != nullptr && strstr(ocode, w) != nullptr; };
    if (has("EUCK") || has("euck") || has("ujisk")) {
        oconv = e_oconv, x0201_f = 0;
    } else if (has("SJISK") || has("sjisk")) {
        oconv = s_oconv, x0201_f = 0;
    } else if (has("JISK") || has("jisk")) {
        oconv = j_oconv, x0201_f = 0;
    } else if (has("EUC") || has("euc") || has("ujis")) {
        oconv = e_oconv;
    } else if (has("SJIS") || has("sjis")) {
        oconv = s_oconv;
    } else if (has("JIS") || has("jis")) {
        oconv = j_oconv;
    } else {
        oconv = e_oconv;
    }
}

int input_code(const char *icode, const char *text) {
    if (icode != nullptr) {
        for (const char *w : {"EUC", "euc", "ujis"})
            if (strstr(icode, w)) return 4;
        for (const char *w : {"SJIS", "sjis"})
            if (strstr(icode, w)) return 5;
        for (const char *w : {"JIS", "jis"})
            if (strstr(icode, w)) return 4;
    }
    switch (check_kanji_code(text)) {
        case 0: return 0;
        case 4:
        case 7: return 4;
        default: return 5;
    }
}

unsigned char sfile_buffer[5120];

}  // namespace

char *nkf_convert(char *in, char *out, int outsiz, const char *icode, const char *ocode) {
    if (outsiz == 0 || in == nullptr) return in;
    size_t len = strlen(in);
    size_t cap;
    if (outsiz > 0) {
        cap = static_cast<size_t>(outsiz);
    } else {
        cap = 6 * len + 1;
        // Converting in place, the text's own bytes are all the room known.
        if (out == nullptr) cap = len + 1;
    }

    unsigned char *work = reinterpret_cast<unsigned char *>(out);
    if (out == nullptr) {
        work = cap <= sizeof sfile_buffer ? sfile_buffer : static_cast<unsigned char *>(malloc(cap));
        if (work == nullptr) return in;  // no memory: the text stays as it was
    }
    SFILE in_file, out_file;
    sf_in = sopen(&in_file, reinterpret_cast<unsigned char *>(in), len, "stdin");
    sf_out = sopen(&out_file, work, cap, out == nullptr ? "stdout newstr" : "stdout");

    x0201_f = 1;
    estab_f = input_mode = shift_mode = output_mode = 0;
    kanji_intro = ascii_intro = 'B';
    hold_count = 0;
    output_full = false;
    set_output_code(ocode);
    input_f = input_code(icode, in);

    convert();
    sputc('\0', sf_out);

    if (out == nullptr) memcpy(in, work, swritten(sf_out));
    sclose(sf_in);
    sclose(sf_out);
    return out == nullptr ? in : out;
}

char *nkf_conv(char *in, char *out, const char *ocode) { return nkf_convert(in, out, -1, nullptr, ocode); }

int check_kanji_code(const char *text) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    if (p == nullptr) return 0;
    while (*p >= 0x20 && *p <= 0x7E) p++;
    if (*p == 0) return 0;
    if (*p == ESC) return 4;
    for (;;) {
        while (*p >= 0x01 && *p <= 0x7F) p++;
        if (*p == 0) return -1;
        int c1 = p[0], c2 = p[1];
        if (c2 == 0) return (c1 >= 0xA0 && c1 <= 0xDF) ? 5 : -1;
        if (c1 >= 0xA0 && c1 <= 0xDF) {
            if (c1 == 0xA0 || c2 < 0xA0) return 5;
            if (c2 >= 0xE0) return 7;
            p += 2;
        } else if (((c1 >= 0x81 && c1 <= 0x9F) || (c1 >= 0xE0 && c1 <= 0xFC)) &&
                   ((c2 >= 0x40 && c2 <= 0x7E) || (c2 >= 0x80 && c2 <= 0xFC))) {
            if (c1 < 0xA1 || c1 > 0xF4 || c2 < 0xA0) return 5;
            p += 2;
        } else {
            if (c1 >= 0xA1 && c1 <= 0xF4 && c2 >= 0xA0) return 7;
            p++;
        }
    }
}
