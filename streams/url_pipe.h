// Stream kind 7: the output of a command.  A name the user typed ending in
// "|" runs through the shell; the decompressors the system itself starts
// run from an argument list without one.
#pragma once
#include "streams/url.h"

extern UrlModule URL_module_pipe;
int name_pipe_check(char *url_string);
UrlStream *url_pipe_open(char *command);
// Runs argv[0] (searched on PATH) with argv, no shell, and reads its
// standard output.  NULL with errno when the program cannot be started.
UrlStream *url_pipe_exec_open(char *const argv[]);
