#include "frontend/unbuilt_modes.h"

static int no_ctl_open(int, int) { return -1; }
static void no_ctl_close(void) {}
static int no_ctl_read(int32 *) { return CMD_NONE; }
static void no_ctl_event(ControlEvent *) {}
static int no_cmsg(int type, int level, const char *fmt, ...);

ControlMode slang_control_mode = {"slang interface", 's', 1, 0, 0, 0, no_ctl_open, no_ctl_close,
                                  nullptr, no_ctl_read, no_cmsg, no_ctl_event};

#include <cstdarg>
#include <cstdio>
static int no_cmsg(int type, int level, const char *fmt, ...) {
    if ((type == MSG_INFO || type == MSG_WARNING || type == MSG_TEXT) && level > slang_control_mode.verbosity)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 0;
}

static int no_wrdt_open(char *) { return -1; }
static void no_apply(int, int, int32 *) {}
static void no_void(void) {}

WrdtMode tty_wrdt_mode = {"TTY WRD tracer", 't', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
WrdtMode dumb_wrdt_mode = {"dumb WRD tracer", 'd', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
