// Rendering speed on real songs: each song of the test data, with the
// freepats patches, at 44100 Hz stereo 16-bit through a device that
// discards the audio.  Loading (song and instruments) is timed apart from
// rendering; reports audio seconds per CPU second and the peak memory.
// Built twice: with the player's kernel and with the second build's.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/config_reader.h"
#include "player/output/audio_queue.h"
#include "player/song/event_list.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/resample_run.h"
#include "streams/url.h"
#include "streams/url_file.h"
#include "streams/input_file.h"

namespace {

int discard_open() { return 0; }
void discard_close() {}
int discard_output(char *, int32 bytes) { return bytes; }
int discard_acntl(int, void *) { return 0; }
PlayMode discard_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "discard", 'd', "discard",
                         discard_open, discard_close, discard_output, discard_acntl};

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int quiet_read(int32 *) { return CMD_NONE; }
void quiet_event(ControlEvent *) {}

}  // namespace

int main() {
    // The environment may name the test data when the tree sits elsewhere.
    const char *env = getenv("LARKSPIN_TESTDATA");
    const std::string data = env ? env : LARKSPIN_TESTDATA;
    const char *songs[] = {"music000.mid", "music003.mid", "music006.mid", "music008.mid"};
    url_add_module(&URL_module_file);
    play_mode = &discard_mode;
    // Errors only: the standard-error messages with every other kind dropped.
    static ControlMode quiet_mode = stderr_control_mode;
    stderr_control_mode.verbosity = -1;
    quiet_mode.read = quiet_read;
    quiet_mode.event = quiet_event;
    ctl = &quiet_mode;
    control_ratio = discard_mode.rate / 1000;
    std::string dir = data + "/freepats", cfg = dir + "/freepats.cfg";
    add_to_pathlist(dir.data());
    if (read_config_file(cfg.data(), 0) != 0) {
        fprintf(stderr, "cannot read %s\n", cfg.c_str());
        return 1;
    }
    aq_setup();
    printf("kernel %s, 44100 Hz stereo 16-bit\n", resample_kernel_name());
    double total_audio = 0, total_cpu = 0;
    for (const char *name : songs) {
        std::string path = data + "/midi/" + name;
        current_file_info = get_midi_file_info(path.data(), 1);
        double t0 = cpu_seconds();
        MidiEvent *ev = nullptr;
        int32 nsamples = 0;
        if (play_midi_load_file(path.data(), &ev, &nsamples) != 0 || !ev) {
            fprintf(stderr, "%s: not loaded\n", name);
            return 1;
        }
        double t1 = cpu_seconds();
        init_mblock(&playmidi_pool);
        play_midi(ev, nsamples);
        reuse_mblock(&playmidi_pool);
        double t2 = cpu_seconds();
        free(ev);
        double audio = static_cast<double>(current_sample) / discard_mode.rate;
        total_audio += audio;
        total_cpu += t2 - t1;
        printf("%-14s load %6.3f s  render %7.3f s  audio %7.1f s  %7.1f audio s/CPU s  lost %d cut %d\n", name,
               t1 - t0, t2 - t1, audio, audio / (t2 - t1), lost_notes, cut_notes);
    }
    printf("all songs: %.1f audio s/CPU s, peak memory %ld KiB\n", total_audio / total_cpu, peak_kib());
    return 0;
}
