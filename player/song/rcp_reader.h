// The Recomposer reader: RCP and R36 (version 2 header), G18 and G36
// (version 3 header) files become events of the song's tick-ordered event
// list. Loops, same-measure references, exclusive placeholders and the
// parameter-message builders are expanded while reading, so the list holds
// only ordinary events.
#pragma once
#include "player/common/midi_event.h"
#include "streams/input_file.h"
#include "support/shared_tables.h"

// 1: a failing track ends the read but keeps what was read; 0: it fails it.
extern int32 ignore_midi_error;

// Commands one track may carry out (loops and replays included) before it
// is taken as running away and ended.
constexpr int32 RCP_MAX_TRACK_COMMANDS = 1 << 20;

// magic: the four bytes already read. 0 on success, 1 on failure.
int read_rcp_file(InputFile *tf, char *magic, char *fn);
// 0, or -1 after an error; the stream is left at the track's end.
int read_rcp_track(InputFile *tf, int track, int version3);
const char *rcp_cmd_name(int cmd);
// Expands the placeholders of an exclusive message up to its first 0xF7 (at
// most 1024 bytes; data must hold 1025) in place; the new length, 0xF7
// included.
int preprocess_sysex(uint8 *data, int ch, int a, int b);
void rcp_tempo_change(int32 at, int32 tempo);
