// The SoundFont manager: registered SoundFont files with their rules, and
// instruments built from their presets.
#pragma once
#include "player/instruments/instrument.h"

void add_soundfont(char *sf_file, int sf_order, int cutoff_allowed, int resonance_allowed, int amp);
void remove_soundfont(char *sf_file);
int exclude_soundfont(int bank, int preset, int keynote);
int order_soundfont(int bank, int preset, int keynote, int order);
// Marks the font registered last as one the user named on the command line.
void require_current_soundfont(void);
// Initialises every registered font; the number of marked fonts that could
// not be opened or read.
int init_load_soundfont(void);
Instrument *load_soundfont_inst(int order, int bank, int preset, int keynote);
Instrument *extract_soundfont(char *sf_file, int bank, int preset, int keynote);
// The name of a matching preset and, through file_name, its file; NULL if none.
char *soundfont_preset_name(int bank, int preset, int keynote, char **file_name);

// The lowpass filter the manager runs over data of a zone with a cutoff.
void do_lowpass(Sample *sp, int32 freq, double resonance);
// Forgets every registered font (tests and a restart of the configuration).
void free_soundfonts(void);
