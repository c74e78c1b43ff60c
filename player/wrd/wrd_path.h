// The directories in which a WRD tracer looks for what a script names
// (pictures, palettes): the run's defaults (option p=) and the list for
// the current song, rebuilt for every script.
#pragma once
#include "streams/input_file.h"
#include "support/string_table.h"

extern StringTable default_path_list;
extern StringTable path_list;

// path_list for the song in current_file_info: the defaults, the song's
// archive ("...#") and its directory (".../").
void wrd_init_path(void);
// length 0: the whole text.
void wrd_add_path(const char *path, int length);
void wrd_add_default_path(const char *path);
// The name along path_list, then by itself; never runs a command.
InputFile *wrd_open_file(const char *name);
