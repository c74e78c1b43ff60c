// Feeds arbitrary bytes to the song-reading driver as "fuzz.rcp": the Recomposer reader, chosen by the first bytes,
// and the grooming pass behind it. Any crash, hang, leak or out-of-bounds
// read is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/song/event_list.h"
#include "player/instruments/instrument.h"
#include "player/song/read_song.h"
#include "support/input_file.h"


static int quiet_cmsg(int, int, const char *, ...) { return 0; }
static int quiet_open(int, int) { return 0; }
static void quiet_close(void) {}
static int quiet_read(int32 *) { return 0; }
static void quiet_event(ControlEvent *) {}
static ControlMode quiet_control_mode = {"quiet", 'q', 0, 0, 1, 0, quiet_open, quiet_close, nullptr,
                                         quiet_read, quiet_cmsg, quiet_event};
static PlayMode fuzz_play_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0},
                                  "fuzz", 'f', "", nullptr, nullptr, nullptr, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ctl = &quiet_control_mode;
    play_mode = &fuzz_play_mode;
    strcpy(current_filename, "fuzz.rcp");
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<long>(size), 0);
    int32 count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &samples, current_filename);
    if (ev) {
        if (count < 1 || ev[count - 1].type != ME_EOT || ev[count - 1].time != samples) abort();
        for (int32 i = 0; i < count; i++)
            if (is_channel_event(ev[i].type) && ev[i].channel > 31) abort();
            else if (i > 0 && ev[i].time < ev[i - 1].time) abort();
        for (int32 i = 0; i < count; i++)
            if (ev[i].type >= ME_CHORUS_TEXT && ev[i].type <= ME_KARAOKE_LYRIC && ev[i].type != ME_GSLCD &&
                event2string(ev[i].a | ev[i].b << 8) == nullptr)
                abort();
    }
    free(ev);
    close_file(tf);
    free_special_patch(-1);
    return 0;
}
