/*
 * Defines placeholder tracers whose open callback returns -1 and whose other callbacks are empty
 * or null.
 */
#include "frontend/unbuilt_modes.h"


static int no_wrdt_open(char *) { return -1; }
static void no_apply(int, int, int32 *) {}
static void no_void(void) {}

WrdtMode tty_wrdt_mode = {"TTY WRD tracer", 't', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
WrdtMode dumb_wrdt_mode = {"dumb WRD tracer", 'd', 0, no_wrdt_open, no_apply, nullptr, no_void, nullptr, no_void, no_void};
