// The text screen as a grid of cells kept here, mirrored to the terminal
// with ANSI escapes as each operation happens.  Keeping the grid for both
// kinds of screen means the clipping rules are applied once, and a test's
// in-memory screen behaves exactly like the terminal.  Bytes that would
// make the terminal do something (control codes, escapes from a song's
// lyrics) are drawn as blanks or '?'.  A UTF-8 terminal also shows the
// printable characters of valid UTF-8, one or two cells each by their
// display width; every other byte of 0x80 and above is a '?', so the grid
// always knows where the terminal's cursor stands.
#include "platform/screen.h"

#include <clocale>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
struct Screen {
    int width = 0, height = 0;
    int x = 0, y = 0;
    int attr = 7;
    // One character's bytes per cell; the right half of a wide one is "".
    std::vector<std::string> text;
    bool utf8 = false;
    std::vector<unsigned char> attrs;
    bool open = false;
    // The terminal; -1 for the in-memory screen.
    int fd = -1;
    termios saved{};
    bool saved_valid = false;
    std::string out;
    // The in-memory screen's settings and keys.
    int memory_width = 0, memory_height = 0;
    bool memory_utf8 = false;
    std::string keys;
    size_t key_pos = 0;
};
Screen scr;

void flush_out(void) {
    size_t done = 0;
    while (scr.fd >= 0 && done < scr.out.size()) {
        ssize_t n = write(scr.fd, scr.out.data() + done, scr.out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a terminal gone away: the grid goes on alone
        done += static_cast<size_t>(n);
    }
    scr.out.clear();
}

void emit(const char *s) {
    if (scr.fd >= 0) scr.out += s;
}

void emit_position(void) {
    char seq[32];
    snprintf(seq, sizeof seq, "\033[%d;%dH", scr.y + 1, scr.x + 1);
    emit(seq);
}

// PC colours count blue, green, red from bit 0; ANSI counts red first.
int ansi_colour(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

void emit_attr(void) {
    const int fg = scr.attr & 7, bg = (scr.attr >> 4) & 7;
    std::string seq = "\033[0";
    if (scr.attr & 8) seq += ";1";
    if (fg == 0 && bg == 7)
        seq += ";7";  // reverse, in whatever colours the terminal uses
    else if (!(fg == 7 && bg == 0))
        seq += ";3" + std::to_string(ansi_colour(fg)) + ";4" + std::to_string(ansi_colour(bg));
    seq += "m";
    emit(seq.c_str());
}

void restore_terminal(void) {
    if (scr.fd < 0) return;
    scr.out.clear();
    // Attributes off, line wrapping back on.
    scr.out = "\033[0m\033[?7h";
    flush_out();
    if (scr.saved_valid) tcsetattr(scr.fd, TCSAFLUSH, &scr.saved);
    close(scr.fd);
    scr.fd = -1;
    scr.saved_valid = false;
}

void restore_at_exit(void) { restore_terminal(); }

}  // namespace

// Only async-signal-safe calls: the process is about to _exit.
void screen_restore_from_signal(void) {
    if (scr.fd < 0) return;
    static const char reset[] = "\033[0m\033[?7h\r\n";
    (void)!write(scr.fd, reset, sizeof reset - 1);
    if (scr.saved_valid) tcsetattr(scr.fd, TCSANOW, &scr.saved);
}

namespace {

int open_terminal(void) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        int e = errno ? errno : ENOTTY;
        close(fd);
        errno = e;
        return -1;
    }
    static bool registered = false;
    if (!registered) {
        atexit(restore_at_exit);
        registered = true;
    }
    scr.fd = fd;
    scr.saved = t;
    scr.saved_valid = true;
    // Keys one at a time, unechoed, without waiting; ^C stays a signal.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        int e = errno;
        restore_terminal();
        errno = e;
        return -1;
    }
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        scr.width = ws.ws_col;
        scr.height = ws.ws_row;
    } else {
        scr.width = 80;
        scr.height = 25;
    }
    emit("\033[?7l");  // no line wrapping: nothing may scroll
    return 0;
}

char cell_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return ' ';
    if (u >= 0x80) return '?';
    return c;
}

size_t cell_index(int x) { return static_cast<size_t>(scr.y) * scr.width + x; }

// Writes one character of `cols` cells at the cursor.  One that does not fit
// whole is not drawn, nor is anything after it on the row.  Half of a wide
// character that the write covers is blanked, as the terminal does.
void put_cell(const std::string &bytes, int cols) {
    if (scr.x >= scr.width || scr.y >= scr.height) return;  // clipped
    if (scr.x + cols > scr.width) {
        scr.x = scr.width;
        return;
    }
    if (scr.x > 0 && scr.text[cell_index(scr.x)].empty()) scr.text[cell_index(scr.x - 1)] = " ";
    if (scr.x + cols < scr.width && scr.text[cell_index(scr.x + cols)].empty())
        scr.text[cell_index(scr.x + cols)] = " ";
    for (int i = 0; i < cols; i++) {
        scr.text[cell_index(scr.x + i)] = i == 0 ? bytes : std::string();
        scr.attrs[cell_index(scr.x + i)] = static_cast<unsigned char>(scr.attr);
    }
    if (scr.fd >= 0) scr.out += bytes;
    scr.x += cols;
}

void put_one(char c) { put_cell(std::string(1, cell_char(c)), 1); }

// Display width of a character: 1 or 2, or 0 for one not to be drawn
// (controls, combining marks, unassigned).
int char_columns(wchar_t wc) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) {
        locale_t old = uselocale(utf8);
        int w = wcwidth(wc);
        uselocale(old);
        return w == 1 || w == 2 ? w : 0;
    }
    // Without that locale: the East Asian wide ranges, the rest narrow.
    if (wc < 0xa0) return 0;
    const bool wide = (wc >= 0x1100 && wc <= 0x115f) || (wc >= 0x2e80 && wc <= 0xa4cf) ||
                      (wc >= 0xac00 && wc <= 0xd7a3) || (wc >= 0xf900 && wc <= 0xfaff) ||
                      (wc >= 0xfe30 && wc <= 0xfe4f) || (wc >= 0xff00 && wc <= 0xff60) ||
                      (wc >= 0xffe0 && wc <= 0xffe6) || (wc >= 0x20000 && wc <= 0x3fffd);
    return wide ? 2 : 1;
}

// Length of the valid UTF-8 character at s (its code in *wc), 0 if none.
size_t utf8_char(const unsigned char *s, wchar_t *wc) {
    unsigned char c = s[0];
    size_t n;
    unsigned long v, min;
    if (c >= 0xc2 && c <= 0xdf) { n = 2; v = c & 0x1f; min = 0x80; }
    else if (c >= 0xe0 && c <= 0xef) { n = 3; v = c & 0x0f; min = 0x800; }
    else if (c >= 0xf0 && c <= 0xf4) { n = 4; v = c & 0x07; min = 0x10000; }
    else return 0;
    for (size_t i = 1; i < n; i++) {
        if ((s[i] & 0xc0) != 0x80) return 0;  // also stops at the NUL
        v = v << 6 | (s[i] & 0x3f);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    *wc = static_cast<wchar_t>(v);
    return n;
}

void put_text(const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        wchar_t wc;
        size_t n;
        if (*p >= 0x80 && scr.utf8 && (n = utf8_char(p, &wc)) > 0) {
            const int cols = char_columns(wc);
            if (cols > 0)
                put_cell(std::string(reinterpret_cast<const char *>(p), n), cols);
            else
                put_one('?');
            p += n;
        } else {
            put_one(static_cast<char>(*p++));
        }
    }
}

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8.
bool locale_is_utf8(void) {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
        const char *cs = nl_langinfo_l(CODESET, loc);
        const bool u = cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "UTF8") == 0);
        freelocale(loc);
        return u;
    }
    // A locale that is not installed still names its character set.
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *n : names) {
        const char *v = getenv(n);
        if (v == nullptr || *v == '\0') continue;
        return strcasestr(v, "UTF-8") != nullptr || strcasestr(v, "utf8") != nullptr;
    }
    return false;
}
}  // namespace

int v_init(void) {
    if (scr.open) v_close();
    if (scr.memory_width > 0) {
        scr.width = scr.memory_width;
        scr.height = scr.memory_height;
        scr.utf8 = scr.memory_utf8;
    } else if (open_terminal() != 0) {
        return -1;
    } else {
        scr.utf8 = locale_is_utf8();
    }
    scr.text.assign(static_cast<size_t>(scr.width) * scr.height, " ");
    scr.attrs.assign(scr.text.size(), 7);
    scr.x = scr.y = 0;
    scr.attr = 7;
    scr.open = true;
    emit_attr();
    emit_position();
    flush_out();
    return 0;
}

void v_dimen(int *width, int *height) {
    if (width) *width = scr.width;
    if (height) *height = scr.height;
}

void v_gotoxy(int x, int y) {
    if (!scr.open || x < 0 || y < 0 || x >= scr.width || y >= scr.height) return;
    scr.x = x;
    scr.y = y;
    emit_position();
    flush_out();
}

void v_attrib(int attr) {
    if (!scr.open) return;
    scr.attr = attr & 0xff;
    emit_attr();
}

void v_clreol(void) {
    if (!scr.open || scr.x >= scr.width) return;
    size_t i = static_cast<size_t>(scr.y) * scr.width;
    if (scr.x > 0 && scr.text[i + scr.x].empty()) scr.text[i + scr.x - 1] = " ";
    for (int x = scr.x; x < scr.width; x++) {
        scr.text[i + x] = " ";
        scr.attrs[i + x] = static_cast<unsigned char>(scr.attr);
    }
    emit("\033[K");
    flush_out();
}

void v_clear(void) {
    if (!scr.open) return;
    scr.text.assign(scr.text.size(), " ");
    scr.attrs.assign(scr.attrs.size(), static_cast<unsigned char>(scr.attr));
    emit("\033[2J");
    emit_position();
    flush_out();
}

void v_putc(char c) {
    if (!scr.open) return;
    put_one(c);
    flush_out();
}

void v_puts(const char *s) {
    if (!scr.open || s == nullptr) return;
    put_text(s);
    flush_out();
}

void v_printf(const char *fmt, ...) {
    if (!scr.open) return;
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        v_puts(small);
        return;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    v_puts(big.data());
}

void v_close(void) {
    restore_terminal();
    scr.open = false;
}

int _read_kbd(int echo, int wait, int) {
    if (!scr.open) return -1;
    int key = -1;
    if (scr.fd < 0) {
        if (scr.key_pos < scr.keys.size()) key = static_cast<unsigned char>(scr.keys[scr.key_pos++]);
    } else {
        if (wait) {
            pollfd p{scr.fd, POLLIN, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        }
        unsigned char c;
        if (read(scr.fd, &c, 1) == 1) key = c;
    }
    if (key >= 0 && echo) v_putc(static_cast<char>(key));
    return key;
}

bool v_utf8(void) { return scr.open && scr.utf8; }

void screen_use_memory(int width, int height, bool utf8) {
    scr.memory_width = width > 0 && height > 0 ? width : 0;
    scr.memory_height = height;
    scr.memory_utf8 = utf8;
    scr.keys.clear();
    scr.key_pos = 0;
}

void screen_push_keys(const std::string &keys) { scr.keys += keys; }

std::string screen_row(int y) {
    if (y < 0 || y >= scr.height || scr.text.empty()) return std::string();
    std::string row;
    for (int x = 0; x < scr.width; x++) row += scr.text[static_cast<size_t>(y) * scr.width + x];
    return row;
}

int screen_attr(int x, int y) {
    if (x < 0 || y < 0 || x >= scr.width || y >= scr.height || scr.attrs.empty()) return -1;
    return scr.attrs[static_cast<size_t>(y) * scr.width + x];
}

int screen_cursor_x(void) { return scr.x; }
int screen_cursor_y(void) { return scr.y; }
