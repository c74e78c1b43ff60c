// The message path used before any interface is chosen: cmsg writes to
// standard error with the usual verbosity filter.  Start-up replaces ctl
// with the chosen interface, which writes to standard error until opened.
#include <cstdarg>
#include <cstdio>

#include "support/shared_tables.h"

static int stderr_open(int, int) { return 0; }
static void stderr_close(void) {}
static int stderr_read(int32 *) { return CMD_NONE; }
static void stderr_event(ControlEvent *) {}

static int stderr_cmsg(int type, int level, const char *fmt, ...) {
    if ((type == MSG_INFO || type == MSG_WARNING || type == MSG_TEXT) &&
        level > stderr_control_mode.verbosity)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    return 0;
}

ControlMode stderr_control_mode = {
    "standard error", '\0', 1, 0, 0, 0,
    stderr_open, stderr_close, nullptr, stderr_read, stderr_cmsg, stderr_event,
};
