// No WRD script is read yet: every song plays without one.
#include "player/wrd/wrd_reader.h"

int import_wrd_file(char *) { return 0; }
