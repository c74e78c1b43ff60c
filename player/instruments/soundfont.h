// The SoundFont manager: registered SoundFont files with their rules, and
// instruments built from their presets.
#pragma once
#include "player/instruments/instrument.h"

void add_soundfont(char *sf_file, int sf_order, int cutoff_allowed, int resonance_allowed, int amp);
void remove_soundfont(char *sf_file);
int exclude_soundfont(int bank, int preset, int keynote);
int order_soundfont(int bank, int preset, int keynote, int order);
void init_load_soundfont(void);
Instrument *load_soundfont_inst(int order, int bank, int preset, int keynote);
Instrument *extract_soundfont(char *sf_file, int bank, int preset, int keynote);
