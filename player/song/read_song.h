// The song-reading driver: picks the reader by the file's contents, then
// grooms the event list into the array in output samples the engine plays.
#pragma once
#include "player/song/midi_event.h"
#include "support/input_file.h"

extern int play_system_mode;  // 0 default, 1 GM, 2 GS, 3 XG
enum { DEFAULT_SYSTEM_MODE = 0, GM_SYSTEM_MODE = 1, GS_SYSTEM_MODE = 2, XG_SYSTEM_MODE = 3 };

// The groomed array (heap; the caller frees it), its event count (end event
// included) and length in samples; NULL when the file cannot be read.
MidiEvent *read_midi_file(InputFile *tf, int32 *count, int32 *sp, char *file_name);
void change_system_mode(int mode);
