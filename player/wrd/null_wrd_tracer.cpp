// The null WRD tracer: current unless -W chooses another; it never opens,
// so no WRD command reaches a tracer.
#include "player/wrd/wrd_dispatch.h"

static int null_open(char *) { return 0; }
static void null_apply(int, int, int32 *) {}
static void null_update_events(void) {}
static void null_end(void) {}
static void null_close(void) {}

WrdtMode null_wrdt_mode = {
    "No WRD trace", '-', 0,
    null_open, null_apply, nullptr, null_update_events, nullptr, null_end, null_close,
};
