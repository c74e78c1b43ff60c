// The text screen and the single-key read the full-screen interface draws
// with: a grid of character cells with attributes, a cursor, and writes
// clipped at the right edge (nothing wraps or scrolls).  The screen is the
// controlling terminal (/dev/tty, never standard output, which may carry
// audio) driven by ANSI escapes, or an in-memory grid for tests.  The
// terminal's modes are restored by v_close, at exit and after a failure.
#pragma once
#include <string>

// Opens the screen: the in-memory one when screen_use_memory chose it,
// else the terminal.  -1 (errno set) when there is no terminal.
int v_init(void);
void v_dimen(int *width, int *height);
// A move outside the screen is ignored: output lands where the cursor was.
void v_gotoxy(int x, int y);
// PC text attribute: low nibble foreground (8 = bright), high background.
void v_attrib(int attr);
void v_clreol(void);
// Clears every cell with the current attribute; the cursor stays.
void v_clear(void);
void v_putc(char c);
void v_puts(const char *s);
void v_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether the open screen shows UTF-8 text (the terminal's locale uses it);
// on other screens every byte of 0x80 and above is drawn as '?'.
bool v_utf8(void);
// Restores the terminal's modes and lets it go; safe to call repeatedly.
void v_close(void);
// Puts the terminal back from a signal handler (async-signal-safe).
void screen_restore_from_signal(void);

// A key without waiting when wait is 0: its character code, or -1 when none
// is waiting.  Echo writes the key to the screen's cursor.
int _read_kbd(int echo, int wait, int sig);

// Tests: the next v_init opens an in-memory screen of this size whose keys
// come from screen_push_keys; a width of 0 goes back to the terminal.
// utf8: the screen shows UTF-8 text as a UTF-8 terminal would.
void screen_use_memory(int width, int height, bool utf8 = false);
void screen_push_keys(const std::string &keys);
// The text of one row (width cells; a wide character's bytes once for its
// two cells) and the attribute of one cell.
std::string screen_row(int y);
int screen_attr(int x, int y);
int screen_cursor_x(void);
int screen_cursor_y(void);
