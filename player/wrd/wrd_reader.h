// The WRD script reader: reads the script that goes with a song into the
// song's event list.  Until it is built no script is read.
#pragma once

// 1 when a script was read for the song.
int import_wrd_file(char *fn);
