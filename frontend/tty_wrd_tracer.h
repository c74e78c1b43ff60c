// The terminal WRD tracer (-Wt): draws the text side of a WRD script with
// ANSI escape sequences (lyrics, colours, cursor, text-area clears) and
// reports the graphics and file commands through the interface.
#pragma once
#include "support/shared_tables.h"

extern WrdtMode tty_wrdt_mode;
// The terminal colour of WRD colours 16..23; the plane table beside it
// is not used.
extern int wrd_color_remap[8];
extern int wrd_plane_remap[8];
