// Stand-in until the player program's options are built: -c reads the named
// configuration file at once (as the real option does), every other option
// is accepted and ignored.
#include "frontend/options.h"

#include "frontend/config_reader.h"

char def_instr_name[256];

int set_lrk_opt(int c, char *optarg) {
    if (c == 'c') return read_config_file(optarg, 0) ? 1 : 0;
    return 0;
}
