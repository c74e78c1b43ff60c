// The tracker module reader: MOD files (4 to 32 channels, 31 samples) become
// the same tick-ordered event list as a MIDI song, with the module's samples
// installed as special patches that the module channels select.
#pragma once
#include "streams/input_file.h"
#include "support/shared_tables.h"

// SONG_MOD when the name looks like a module ("*.mod", "mod.*"), else 0.
int32 get_module_type(char *fn);
// 0 read, 1 not a module of that type, 2 a module that could not be read.
int32 load_module_file(InputFile *tf, int32 mod_type);
int32 load_mod(InputFile *tf);

// MIDI note of a period (-1 outside 56..1712) and its fine part in 1/256
// semitone.
int32 period2note(int32 period, int32 *fine);
// A volume-slide step: up by the high nibble, down by the low one, 0..64.
int32 mod_vol_slide(int32 vol, int32 arg);
