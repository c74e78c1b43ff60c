// Stand-in until the song readers are built: no song can be read.
#include "player/song/read_song.h"

#include "player/synth/tables.h"

int play_system_mode = DEFAULT_SYSTEM_MODE;

MidiEvent *read_midi_file(InputFile *, int32 *count, int32 *sp, char *) {
    *count = 0;
    *sp = 0;
    return nullptr;
}

void change_system_mode(int mode) {
    play_system_mode = mode;
    vol_table = mode >= GS_SYSTEM_MODE ? gs_vol_table : def_vol_table;
}
