// Calls that layers below the engine make into it.  The engine registers
// them at start-up; until it has, they do nothing.
#pragma once
#include "support/shared_tables.h"

// The user-command poll while instruments load or the audio queue drains:
// returns a CMD_* code (a stop code is passed upward by the caller).
extern int (*command_poll_hook)(void);
int poll_user_command(void);

// A stop code makes every stage that gets it (loading, playing, draining)
// give up its work and pass the code up to the list player.
inline bool is_stop_code(int rc) {
    switch (rc) {
    case CMD_QUIT: case CMD_LOAD_FILE: case CMD_NEXT: case CMD_PREV_FILE:
    case CMD_ERROR: case CMD_STOP: case CMD_SONG_END:
        return true;
    default:
        return false;
    }
}
