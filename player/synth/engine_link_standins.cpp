// Temporary definitions of neighbouring modules' functions that the engine
// calls, so the player links before those modules are merged.  Deleted at
// merge; nothing here is part of the engine.
//   audio queue:      aq_add, aq_flush, aq_soft_flush
//   input files:      open_file, close_file
//   song reading:     event_name, get_default_mapID, readmidi_wrd_mode
#include <cerrno>

#include "player/output/audio_queue.h"
#include "player/song/event_list.h"
#include "player/song/read_song.h"
#include "player/synth/playmidi.h"
#include "support/input_file.h"

int32 readmidi_wrd_mode = 0;

// Converts in place to the device's linear encoding and writes it, as the
// audio queue's direct path does for devices without their own timing.
int aq_add(int32 *samples, int32 count) {
    if (!play_mode || !(play_mode->flag & MODE_PCM) || count == 0 || !samples) return 0;
    int32 n = count * (play_mode->encoding & ENC_MONO ? 1 : 2);
    int32 bytes;
    if (play_mode->encoding & ENC_16BIT) {
        auto *out = reinterpret_cast<int16 *>(samples);
        for (int32 i = 0; i < n; i++) {
            int32 v = samples[i] >> 13;
            out[i] = static_cast<int16>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        bytes = n * 2;
    } else {
        auto *out = reinterpret_cast<uint8 *>(samples);
        for (int32 i = 0; i < n; i++) {
            int32 v = samples[i] >> 21;
            v = v > 127 ? 127 : (v < -128 ? -128 : v);
            out[i] = static_cast<uint8>(play_mode->encoding & ENC_SIGNED ? v : v ^ 0x80);
        }
        bytes = n;
    }
    return play_mode->output_data(reinterpret_cast<char *>(samples), bytes) == -1 ? -1 : 0;
}

int aq_flush(int discard) {
    if (play_mode && play_mode->acntl) play_mode->acntl(discard ? OUT_REQ_DISCARD : OUT_REQ_FLUSH, nullptr);
    return 0;
}

int aq_soft_flush(void) {
    if (play_mode && play_mode->acntl) play_mode->acntl(OUT_REQ_FINISH, nullptr);
    return 0;
}

InputFile *open_file(char *, int, int) {
    errno = ENOENT;
    return nullptr;
}
void close_file(InputFile *) {}

const char *event_name(int32 type) {
    static const char *const names[] = {
        "ME_NONE", "ME_NOTEOFF", "ME_NOTEON", "ME_KEYPRESSURE", "ME_PROGRAM", "ME_CHANNEL_PRESSURE",
        "ME_PITCHWHEEL", "ME_TONE_BANK_MSB", "ME_TONE_BANK_LSB", "ME_MODULATION_WHEEL", "ME_BREATH", "ME_FOOT",
        "ME_MAINVOLUME", "ME_BALANCE", "ME_PAN", "ME_EXPRESSION", "ME_SUSTAIN", "ME_PORTAMENTO_TIME_MSB",
        "ME_PORTAMENTO_TIME_LSB", "ME_PORTAMENTO", "ME_PORTAMENTO_CONTROL", "ME_DATA_ENTRY_MSB",
        "ME_DATA_ENTRY_LSB", "ME_SOSTENUTO", "ME_SOFT_PEDAL", "ME_HARMONIC_CONTENT", "ME_RELEASE_TIME",
        "ME_ATTACK_TIME", "ME_BRIGHTNESS", "ME_REVERB_EFFECT", "ME_TREMOLO_EFFECT", "ME_CHORUS_EFFECT",
        "ME_CELESTE_EFFECT", "ME_PHASER_EFFECT", "ME_RPN_INC", "ME_RPN_DEC", "ME_NRPN_LSB", "ME_NRPN_MSB",
        "ME_RPN_LSB", "ME_RPN_MSB", "ME_ALL_SOUNDS_OFF", "ME_RESET_CONTROLLERS", "ME_ALL_NOTES_OFF", "ME_MONO",
        "ME_POLY", "ME_RANDOM_PAN", "ME_SET_PATCH", "ME_DRUMPART", "ME_KEYSHIFT", "ME_TEMPO", "ME_CHORUS_TEXT",
        "ME_LYRIC", "ME_GSLCD", "ME_MARKER", "ME_INSERT_TEXT", "ME_TEXT", "ME_KARAOKE_LYRIC",
        "ME_MASTER_VOLUME", "ME_RESET", "ME_NOTE_STEP", "ME_PATCH_OFFS", "ME_TIMESIG", "ME_WRD", "ME_SHERRY",
        "ME_BARMARKER", "ME_STEP",
    };
    if (type >= 0 && type < static_cast<int32>(sizeof names / sizeof names[0])) return names[type];
    if (type == ME_LAST) return "ME_LAST";
    if (type == ME_EOT) return "ME_EOT";
    return "Unknown";
}

int get_default_mapID(int ch) {
    if (play_system_mode == XG_SYSTEM_MODE) return is_drum_channel(ch) ? XG_DRUM_MAP : XG_NORMAL_MAP;
    return INST_NO_MAP;
}
