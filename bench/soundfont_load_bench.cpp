// Start-up and instrument-loading cost of a SoundFont: how many bytes the
// process reads while the font is initialised (its sample data should be
// sought over, not read) and while a song's instruments are loaded from it.
// Usage: soundfont_load_bench FONT SONG.mid
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "player/instruments/soundfont.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "streams/url_file.h"

namespace {

// Linux's rchar counts bytes returned by read-like calls, cached pages included, so a seek adds
// nothing. If the file can't be opened or lacks the key, the extraction fails, the loop ends and
// the result is -1.
long long bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long v;
    while (io >> key >> v)
        if (key == "rchar:") return v;
    return -1;
}

int quiet_cmsg(int, int, const char *, ...) { return 0; }
int quiet_read(int32 *) { return CMD_NONE; }
// The initialisers here and in null_mode are positional, so their order has to follow the fields
// of the two structs.
ControlMode quiet = {"quiet", 'q', 0, 0, 1, 0, nullptr, nullptr, nullptr, quiet_read, quiet_cmsg, nullptr};
int null_open() { return 0; }
void null_close() {}
int null_output(char *, int32 n) { return n; }
int null_acntl(int, void *) { return 0; }
PlayMode null_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "null", 'n', "null",
                      null_open, null_close, null_output, null_acntl};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s FONT SONG.mid\n", argv[0]);
        return 1;
    }
    ctl = &quiet;
    play_mode = &null_mode;
    // 44 output frames at 44100 Hz make one control step of about 1 ms.
    control_ratio = 44;
    url_add_module(&URL_module_file);
    add_soundfont(argv[1], -1, -1, -1, -1);
    // Taken after add_soundfont, so whatever that call reads stays out of the font init figure.
    long long r0 = bytes_read();
    auto t0 = std::chrono::steady_clock::now();
    init_load_soundfont();
    double init_s = seconds_since(t0);
    long long r1 = bytes_read();
    MidiEvent *ev = nullptr;
    int32 nsamples = 0;
    // The clock restarts after the counter was read, which keeps reading /proc out of both
    // timings.
    t0 = std::chrono::steady_clock::now();
    play_midi_load_file(argv[2], &ev, &nsamples);
    double load_s = seconds_since(t0);
    long long r2 = bytes_read();
    int instruments = 0, samples = 0;
    // Counts filled slots, not distinct instruments: one that several tones share is counted, with
    // its samples, once per tone.
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank)
                for (auto &t : bank->tone)
                    if (is_real_instrument(t.instrument)) {
                        instruments++;
                        samples += t.instrument->samples;
                    }
    // Megabytes are decimal. If the counter is unavailable, both readings are -1 and the
    // difference prints as 0.00.
    printf("font init: %.3f s, %.2f MB read\n", init_s, (r1 - r0) / 1e6);
    printf("song load (events + %d instruments, %d samples): %.3f s, %.2f MB read\n", instruments, samples, load_s,
           (r2 - r1) / 1e6);
    return 0;
}
