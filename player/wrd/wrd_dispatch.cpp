/*
 * Arguments pile up in a static store until a code other than WCMD_ARG arrives; its own value goes
 * in last, wrdt->apply gets the whole list and the store empties. Code -1 discards a half-gathered
 * list. Without an open tracer, events leave the store untouched.
 */
#include "player/wrd/wrd_dispatch.h"

#include <cstdlib>

static int32 wrd_args[WRD_MAXARGS];
static int wrd_argc = 0;

WrdSherryPacket *datapacket = nullptr;
int32 datapacket_count = 0;

void wrd_free_datapacket(void) {
    free(datapacket);
    datapacket = nullptr;
    datapacket_count = 0;
}

void wrd_midi_event(int cmd, int arg) {
    if (!wrdt || !wrdt->opened) return;
    if (cmd == -1) {
        wrd_argc = 0;
        return;
    }
    // Values past the store's size are dropped: only @MIDI with 32 bytes
    // has one more, its closing 0.
    if (wrd_argc < WRD_MAXARGS) wrd_args[wrd_argc++] = arg;
    if (cmd == WCMD_ARG) return;
    wrdt->apply(cmd, wrd_argc, wrd_args);
    wrd_argc = 0;
}

void wrd_sherry_event(int addr) {
    if (!wrdt || !wrdt->opened || !wrdt->sherry) return;
    if (datapacket == nullptr || addr < 0 || addr >= datapacket_count) return;
    wrdt->sherry(datapacket[addr].v[1], datapacket[addr].v[0]);
}
