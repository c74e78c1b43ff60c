// The full-screen interface: the player's state drawn on the text screen
// (file, times, master volume, messages and lyrics; with tracing, one row
// per channel with its notes and controllers) and single-key commands.
#pragma once
#include "support/shared_tables.h"

extern ControlMode slang_control_mode;
ControlMode *interface_s_loader(void);

// How the interface waits after showing a warning or an error and reads the
// time for its lyric and instrument line; tests put their own in.
extern void (*slang_sleep)(double seconds);
extern double (*slang_clock)(void);
