// Stand-in until the WRD reader is built.
#include "player/song/engine_standins.h"

int import_wrd_file(char *) { return 0; }
