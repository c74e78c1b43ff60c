// Stand-in until the commands are built: only stop codes get through.
#include "player/synth/commands.h"

int check_apply_control(void) {
    int32 val = 0;
    int rc = ctl->read ? ctl->read(&val) : CMD_NONE;
    switch (rc) {
    case CMD_QUIT: case CMD_NEXT: case CMD_PREV_FILE: case CMD_LOAD_FILE:
    case CMD_SONG_END: case CMD_STOP: case CMD_ERROR:
        return rc;
    default:
        return CMD_NONE;
    }
}
