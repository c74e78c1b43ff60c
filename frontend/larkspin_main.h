// The player program's stages: defaults, configuration, options, player
// set-up, the play stage and shutdown; the signal handler.
#pragma once
#include "support/shared_tables.h"

void larkspin_start_initialize(void);
int larkspin_pre_load_configuration(void);
int larkspin_post_load_configuration(void);
void larkspin_init_player(void);
void larkspin_init_aq_buff(void);
int larkspin_play_main(int nfiles, char **files);
int read_user_config_file(void);
void sigterm_exit(int sig);
void larkspin_arc_error_handler(char *msg);
int larkspin_main(int argc, char **argv);

// Set by the signal handler: the program thread leaves through the common
// exit path at its next block.
extern volatile int signal_exit_status;
