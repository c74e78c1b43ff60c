// The plain line interface: messages as lines, the song name, its total
// time, a running clock and lyrics; it never reads a command.
#pragma once
#include "support/shared_tables.h"

extern ControlMode dumb_control_mode;
extern int32 dumb_error_count;  // warnings, errors and fatal errors printed
ControlMode *interface_d_loader(void);
