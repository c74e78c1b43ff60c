#include "frontend/unbuilt_modes.h"

#include <cerrno>

static int no_open_output(void) {
    errno = ENODEV;
    return -1;
}
static void no_close_output(void) {}
static int no_acntl(int, void *) { return -1; }

PlayMode list_play_mode = {32000, 0, MODE_MIDI, -1, {0, 0, 0, 0, 0},
                           "List MIDI event", 'l', "-", no_open_output, no_close_output, nullptr, no_acntl};

static int no_wrdt_open(char *) { return -1; }
static void no_apply(int, int, int32 *) {}
static void no_void(void) {}

WrdtMode tty_wrdt_mode = {"TTY WRD tracer", 't', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
WrdtMode dumb_wrdt_mode = {"dumb WRD tracer", 'd', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
