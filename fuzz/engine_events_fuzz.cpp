// Plays arbitrary event arrays through the engine with two synthetic
// patches (a looped, enveloped ping-pong sine and a plain click) into a
// device that discards the audio: no event stream may crash the dispatch,
// the voice allocator, the resampler or the mixer, or run away.
#include <cmath>
#include <cstring>
#include <vector>

#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "player/synth/channel.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/synth/resample.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voice_table.h"
#include "player/synth/voices.h"

namespace {

int discard_output(char *, int32 bytes) { return bytes; }
int discard_acntl(int, void *) { return 0; }
int discard_open() { return 0; }
void discard_close() {}
PlayMode discard_mode = {22050, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "discard", 'd', "discard",
                         discard_open, discard_close, discard_output, discard_acntl};
int none_read(int32 *) { return CMD_NONE; }
int none_cmsg(int, int, const char *, ...) { return 0; }
void none_event(ControlEvent *) {}
int none_open(int, int) { return 0; }
void none_close() {}
ControlMode none_mode = {"none", 'n', 0, 0, 1, 0, none_open, none_close, nullptr, none_read, none_cmsg, none_event};

struct Patches {
    std::vector<int16> sine, click;
    Sample s[2]{};
    Instrument sine_inst{}, click_inst{};
    Patches() {
        sine.assign(1000 + SAMPLE_GUARD_POINTS, 0);
        for (int i = 0; i < 1000; i++) sine[i] = static_cast<int16>(20000 * std::sin(i * 0.0628));
        click.assign(40 + SAMPLE_GUARD_POINTS, 0);
        for (int i = 0; i < 40; i++) click[i] = static_cast<int16>(i % 2 ? 32767 : -32768);
        Sample &a = s[0];
        a.data = sine.data();
        a.data_length = 1000 << 12;
        a.loop_start = 500 << 12;
        a.loop_end = 1000 << 12;
        a.sample_rate = 44100;
        a.high_freq = 0x7FFFFFFF;
        a.root_freq = 261626;
        a.panning = 30;
        a.volume = 1.0;
        a.high_velocity = 127;
        a.vibrato_control_ratio = 3;
        a.vibrato_depth = 30;
        a.tremolo_phase_increment = 50;
        a.tremolo_depth = 100;
        a.modes = SMODE_16BIT | SMODE_LOOPING | SMODE_PINGPONG | SMODE_ENVELOPE;
        for (int i = 0; i < 6; i++) {
            a.envelope_offset[i] = i < 3 ? (250 << 22) : 0;
            a.envelope_rate[i] = 1 << 24;
        }
        Sample &b = s[1];
        b = a;
        b.data = click.data();
        b.data_length = 40 << 12;
        b.modes = SMODE_16BIT;
        b.note_to_use = 60;
        b.vibrato_control_ratio = 0;
        sine_inst = Instrument{INSTRUMENT_GUS, 1, &s[0]};
        click_inst = Instrument{INSTRUMENT_GUS, 1, &s[1]};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Patches patches;
    play_mode = &discard_mode;
    ctl = &none_mode;
    control_ratio = 22;
    voices = 1 + (size ? data[0] % 64 : 0);
    // What the player resets before each song, so that no input plays on
    // in the key, speed or polyphony an earlier one left.
    restore_voices(1);
    note_key_offset = 0;
    midi_time_ratio = 1.0;
    midi_restart_time = 0;
    reset_polyphony_statistics();
    reduce_quality_flag = no_4point_interpolation;
    for (int p = 0; p < 128; p++) {
        tonebank[0]->tone[p].instrument = p % 2 ? &patches.click_inst : &patches.sine_inst;
        drumset[0]->tone[p].instrument = &patches.click_inst;
    }
    // Five bytes an event: time step, type, channel, a, b; times only grow
    // and the song is at most a few seconds long.
    std::vector<MidiEvent> ev;
    int32 t = 0;
    for (size_t i = 1; i + 5 <= size && ev.size() < 4000; i += 5) {
        t += data[i] * 8;
        uint8 type = data[i + 1] % 70;
        if (type == ME_EOT) continue;
        ev.push_back(MidiEvent{t, type, static_cast<uint8>(data[i + 2] & 31), static_cast<uint8>(data[i + 3] & 127),
                               static_cast<uint8>(data[i + 4] & 127)});
    }
    ev.push_back(MidiEvent{t + 1, ME_EOT, 0, 0, 0});
    current_file_info = nullptr;
    current_sample = 0;
    change_system_mode(DEFAULT_SYSTEM_MODE);
    init_mblock(&playmidi_pool);
    play_midi(ev.data(), t + 1);
    reuse_mblock(&playmidi_pool);
    for (auto &c : channel) memset(c.drums, 0, sizeof c.drums);
    return 0;
}
