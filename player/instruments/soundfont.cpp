// Stand-in until the SoundFont manager is built: fonts are only counted, so
// that rules before any font are refused, and no preset is ever found.
#include "player/instruments/soundfont.h"

static int registered_fonts = 0;

void add_soundfont(char *, int, int, int, int) { registered_fonts++; }
void remove_soundfont(char *) {}
int exclude_soundfont(int, int, int) { return registered_fonts ? 0 : 1; }
int order_soundfont(int, int, int, int) { return registered_fonts ? 0 : 1; }
void init_load_soundfont(void) {}
Instrument *load_soundfont_inst(int, int, int, int) { return nullptr; }
Instrument *extract_soundfont(char *, int, int, int) { return nullptr; }
