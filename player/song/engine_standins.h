// Stand-in until the module reader, the Recomposer reader and
// the WRD reader are built: the symbols of theirs that song reading calls.
// The lead removes this file pair when those modules land.
#pragma once
#include "support/input_file.h"
#include "support/shared_tables.h"

#include "player/synth/playmidi.h"

// Tracker modules: detected by name; reading them is not built yet.
int32 get_module_type(char *fn);
int32 load_module_file(InputFile *tf, int32 mod_type);

// Recomposer files: recognised; reading them is not built yet.
int read_rcp_file(InputFile *tf, char *magic, char *fn);

// WRD scripts: none is read yet.
int import_wrd_file(char *fn);
