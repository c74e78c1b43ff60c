// The configuration language: reads configuration files and -x texts into
// the tone banks and drum sets, instrument maps, exclusive note groups, the
// SoundFont registry, the search path and the options.
#pragma once
#include <string>

#include "support/shared_tables.h"

// Nesting depth of files read through "source" and "opt -c".
extern int32 rcf_count;

// Whether the configuration being read is the user's own (the command
// line's -c files and -x texts, the user's own file and what they
// include).  The start-up code clears it while it reads the current
// directory's file, which may come with downloaded songs, and while it
// reads the -x texts that file passed on: names from such a file never run
// a command, and it never chooses the output.
extern int config_trusted;

// Files and texts being read, nested; 0 while the command line's own
// options are applied.
extern int config_reading;
// Set while the start-up code reads a -x text of the command line itself:
// a SoundFont such a text names must load, or the run fails.
extern int config_text_from_command_line;

// 0 read without error, 1 cannot be opened or held errors, 2 nesting too
// deep.  With is_text, name is the configuration text itself.
int read_config_file(char *name, int is_text);
int set_gus_patchconf(char *name, int line, ToneSlot *tone, char *pattern, char **opts);
int set_gus_patchconf_opts(char *name, int line, char *opt, ToneSlot *tone);
void copybank(ToneBank *to, ToneBank *from);
int mapname2id(char *name, int *is_drum);
void expand_escape_string(char *s);

// One line per defined slot of every bank and drum set, and per exclusive
// group, so that tests and diagnostics can compare what a configuration
// produced.
std::string dump_tone_banks(void);
