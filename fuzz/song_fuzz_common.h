// What the song-reader fuzz targets share: a silent interface, an output
// device with a rate, and one pass of the reading driver over the input
// under a chosen file name, with the checks every groomed array must pass.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/instruments/instrument.h"
#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "streams/input_file.h"

namespace song_fuzz {
inline int quiet_cmsg(int, int, const char *, ...) { return 0; }
inline int quiet_open(int, int) { return 0; }
inline void quiet_close(void) {}
inline int quiet_read(int32 *) { return 0; }
inline void quiet_event(ControlEvent *) {}
inline ControlMode quiet_control_mode = {"quiet", 'q', 0, 0, 1, 0, quiet_open, quiet_close, nullptr,
                                         quiet_read, quiet_cmsg, quiet_event};
inline PlayMode fuzz_play_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0},
                                  "fuzz", 'f', "", nullptr, nullptr, nullptr, nullptr};

// Reads the bytes as the named file, as a song never seen before; aborts on
// an array that breaks the rules grooming promises: an end event at the song's length, channels
// below 32, times in order, every text resolvable.
inline void read_song(const uint8_t *data, size_t size, const char *name) {
    ctl = &quiet_control_mode;
    play_mode = &fuzz_play_mode;
    strcpy(current_filename, name);
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<long>(size), 0);
    int32 count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &samples, current_filename);
    if (ev) {
        if (count < 1 || ev[count - 1].type != ME_EOT || ev[count - 1].time != samples) abort();
        for (int32 i = 0; i < count; i++) {
            if (is_channel_event(ev[i].type) && ev[i].channel > 31) abort();
            if (i > 0 && ev[i].time < ev[i - 1].time) abort();
            if (ev[i].type >= ME_CHORUS_TEXT && ev[i].type <= ME_KARAOKE_LYRIC && ev[i].type != ME_GSLCD &&
                event2string(ev[i].a | ev[i].b << 8) == nullptr)
                abort();
        }
    }
    free(ev);
    close_file(tf);
    free_special_patch(-1);
    // The song's record (title, maker, type) would carry into the next input.
    free_all_midi_file_info();
}
}  // namespace song_fuzz
