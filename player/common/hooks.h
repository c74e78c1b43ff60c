// Calls that layers below the engine make into it.  The engine registers
// them at start-up; until it has, they do nothing.
#pragma once

// The user-command poll while instruments load or the audio queue drains:
// returns a CMD_* code (a stop code is passed upward by the caller).
extern int (*command_poll_hook)(void);
int poll_user_command(void);
