#include "player/wrd/wrd_dispatch.h"

static int32 wrd_args[WRD_MAXARGS];
static int wrd_argc = 0;

void wrd_midi_event(int cmd, int arg) {
    if (!wrdt || !wrdt->opened) return;
    if (cmd == -1) {
        wrd_argc = 0;
        return;
    }
    // A command with more arguments than the store holds keeps its last ones
    // in the final slot rather than writing past it.
    if (wrd_argc < WRD_MAXARGS)
        wrd_args[wrd_argc++] = arg;
    else
        wrd_args[WRD_MAXARGS - 1] = arg;
    if (cmd == WCMD_ARG) return;
    wrdt->apply(cmd, wrd_argc, wrd_args);
    wrd_argc = 0;
}

void wrd_sherry_event(int) {
    // No packet store is ever filled and no tracer has a sherry operation.
}
