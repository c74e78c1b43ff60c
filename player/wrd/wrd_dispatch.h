// Hands the WRD events of a playing song to the current tracer, gathering
// each command's arguments into one call of its apply operation.
#pragma once
#include "player/wrd/wrd_codes.h"
#include "support/shared_tables.h"

constexpr int WRD_MAXARGS = 32;

// The WRD tracer that is current by default.
extern WrdtMode null_wrdt_mode;

// One Sherry packet: two values, which reach the tracer second first.
struct WrdSherryPacket {
    int32 v[2];
};
// The Sherry packet store, indexed by packet number; nothing of this
// system fills it, so it stays NULL.
extern WrdSherryPacket *datapacket;
extern int32 datapacket_count;
// Drops the store (a new script is being read).
void wrd_free_datapacket(void);

void wrd_midi_event(int cmd, int arg);
void wrd_sherry_event(int addr);
