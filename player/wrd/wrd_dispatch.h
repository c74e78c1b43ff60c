// Hands the WRD events of a playing song to the current tracer, gathering
// each command's arguments into one call of its apply operation.
#pragma once
#include "support/shared_tables.h"

enum { WCMD_ARG = 55 };
constexpr int WRD_MAXARGS = 32;

// The WRD tracer that is current by default.
extern WrdtMode null_wrdt_mode;

void wrd_midi_event(int cmd, int arg);
void wrd_sherry_event(int addr);
