// The player's command-line options: one option applied by letter, and the
// option variables that the configuration language also sets.
#pragma once

// Applies one option; 0 when accepted, nonzero for an option error.
int set_lrk_opt(int c, char *optarg);

// The default instrument's patch name (-P, and "default" lines); empty: none.
extern char def_instr_name[256];
