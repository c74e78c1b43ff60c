// The Standard MIDI File reader (formats 0, 1 and 2) and the controller and
// system-exclusive conversions the Recomposer reader shares.  Fills the
// reading list of event_list.h and current_file_info.
#pragma once
#include "player/song/event_list.h"
#include "streams/input_file.h"

extern int32 opt_trace_text_meta_event;  // -Et: text meta events become display events

// After "MThd": 0 = song read (also after a track error), 1 = not readable.
int32 read_smf_file(InputFile *tf);
// 0 at end of track, -1 on a read error or the event limit, -2 without "MTrk".
int32 read_smf_track(InputFile *tf, int32 trackno, int32 rewind);
// -1 at the end of the file, -2 when the fourth byte still continues.
int32 getvl(InputFile *tf);
// Skips n bytes by reading them; false when the file ends first.

int convert_midi_control_change(int32 chn, int32 type, int32 val, MidiEvent *ev_ret);
// data: the message after F0, up to its final F7 inclusive; len counts it.
int parse_sysex_event(uint8 *data, int32 datalen, MidiEvent *ev_ret);
int parse_sysex_event_multi(uint8 *data, int32 datalen, MidiEvent *ev_ret, int32 at);
int read_sysex_event(int32 at, int me, int32 len, InputFile *tf);
uint16 gs_convert_master_vol(int32 vol);
uint16 gm_convert_master_vol(int32 v1, int32 v2);
void check_chorus_text_start(void);
