// Command-line options: the dispatcher, the value routines they call, the
// device, interface and tracer lists, and the help text.
#pragma once
#include <cstdio>
#include <vector>

#include "support/shared_tables.h"
#include "support/string_table.h"

extern PlayMode *play_mode_list[];
extern ControlMode *ctl_list[];
extern WrdtMode *wrdt_list[];

extern char *program_name;
extern int32 got_a_configuration;
extern int32 try_config_again;
extern StringTable opt_config_string;
// Per -x text, in the same order: whether it came from the user's own
// configuration; a text is read later with the trust of its source.
extern std::vector<int> opt_config_trust;
// Per -x text: whether it stood on the command line itself (not in an "opt"
// line of a configuration file).
extern std::vector<int> opt_config_from_command_line;
extern char *opt_output_name;
extern int32 opt_output_rate;
extern int32 opt_buffer_fragments;
extern char *opt_aq_max_buff;
extern char *opt_aq_fill_buff;
extern char *wrdt_open_opts;
extern StringTable wrd_read_opts;
extern char def_instr_name[256];
extern int32 opt_control_ratio;  // -C as given; a rate change keeps it

// Applies one option; 0 when accepted, nonzero for an option error.
int set_lrk_opt(int c, char *optarg);

int set_value(int32 *param, int32 value, int32 low, int32 high, const char *name);
int set_channel_flag(uint32 *flags, int32 n, const char *name);
int set_default_prog(char *text);
int set_play_mode(char *text);
int set_ctl(char *text);
int set_wrd(char *text);
int set_extension_modes(char *text);
int parse_effect_option(char *text);
void help(void);
FILE *open_pager(void);
void close_pager(FILE *fp);
