// Stand-in until the WRD reader is built: the symbol of it that song
// reading calls. The lead removes this file pair when that module lands.
#pragma once
#include "support/input_file.h"
#include "support/shared_tables.h"

#include "player/synth/playmidi.h"

// WRD scripts: none is read yet.
int import_wrd_file(char *fn);
