// What the engine does with the interface's commands: the poll once per
// block while a song plays (apply_controls, which also holds the pause
// loop), the single poll while a song loads or drains, the restart at the
// audible position, and switching the output's rate or the output itself.
// Both polls answer with a code the song loop acts on.
#include "player/dispatch/commands.h"

#include "player/common/hooks.h"

#include "player/instruments/instrument.h"
#include "player/output/audio_queue.h"
#include "player/output/display_trace.h"
#include "player/song/event_list.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voices.h"
#include "support/timing.h"

// Commands come from the front end through ctl->read and change state shared with the synthesizer:
// amplification, tempo ratio, key offset, voice count, drum channels and song position. A change
// of position first reads the audible position, then flushes the queue, then seeks with skip_to,
// because the position is reckoned from audio the flush throws away. While play_pause_flag is set,
// seeks only move midi_restart_time, and the seek itself waits for the unpause. Work that needs
// the song set up again leaves its position in midi_restart_time and answers CMD_RELOAD.
PlayMode *target_play_mode = nullptr;

static void pause_sleep(int64 usec) { lrk::usleep(static_cast<unsigned long>(usec)); }
void (*pause_wait_hook)(int64 usec) = pause_sleep;

void commands_reset(void) {
    target_play_mode = nullptr;
    pause_wait_hook = pause_sleep;
    command_poll_hook = check_apply_control;
}

int32 heard_sample(void) {
    // The subtraction is done in 64 bits and clamped, since more can be waiting than has been
    // rendered since a seek: 1000 rendered, 200 buffered and 3000 unplayed give -2200, reported as
    // 0.
    int64 t = static_cast<int64>(current_sample) - buffered_count - aq_device_unplayed();
    return t < 0 ? 0 : static_cast<int32>(t);
}

// The audio position the listener hears: the display trace's when it can
// tell, else the rendered one less what has not yet been played.
static int32 trace_time(void) {
    int32 t = current_trace_samples();
    return t == -1 ? heard_sample() : t;
}

// Clamps to 0..MAX_AMPLIFICATION and refreshes master_volume. Voices already sounding keep their
// old level until a caller recomputes them, as apply_controls does after this call.
static void change_amplification(int32 delta) {
    int64 a = static_cast<int64>(amplification) + delta;
    if (a <= 0) a = 0;
    if (a > MAX_AMPLIFICATION) a = MAX_AMPLIFICATION;
    amplification = static_cast<int32>(a);
    adjust_amplification();
}

// The early -1 comes before the flush, so a refused restart leaves the queued audio playing
// undisturbed.
int32 sync_restart(int only_trace_ok) {
    int32 t = current_trace_samples();
    if (t == -1) {
        if (only_trace_ok) return -1;
        t = heard_sample();
    }
    aq_flush(1);
    skip_to(t);
    return t;
}

int playmidi_change_rate(int32 rate, int restart) {
    if (play_mode->rate == rate) return 1;
    if (rate < 4000 || rate > 65000) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Out of sample rate: %d", rate);
        return -1;
    }
    // Must be taken before the flush below, while the queue still tells how far the listener has
    // got.
    midi_restart_time = restart ? trace_time() : 0;
    int32 arg = rate;
    if (!play_mode->acntl || play_mode->acntl(OUT_REQ_RATE, &arg) == -1) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't change sample rate to %d", rate);
        return -1;
    }
    aq_flush(1);
    aq_setup();
    aq_set_soft_queue(-1.0, -1.0);
    free_instruments(1);  // loaded instruments were resampled for the old rate
    return 0;
}

// Clearing the target at the end makes a second call do nothing until another output is chosen.
// Only play_state 0 keeps the song position; the other states start from zero.
void playmidi_output_changed(int play_state) {
    if (!target_play_mode) return;
    play_mode = target_play_mode;
    midi_restart_time = play_state == 0 ? trace_time() : 0;
    if (play_state != 2) {
        aq_flush(1);
        aq_setup();
        aq_set_soft_queue(-1.0, -1.0);
        clear_magic_instruments();
    }
    free_instruments(1);
    target_play_mode = nullptr;
}

// The new rate of the tempo factor for steps of a semitone each.
static double tempo_factor(int32 steps) {
    double r = 1.0;
    int32 n = steps < 0 ? -steps : steps;
    if (n > 120) n = 120;  // ten octaves of tempo is already beyond hearing
    for (int32 i = 0; i < n; i++) r *= 1.0594630943592953;
    return steps < 0 ? 1.0 / r : r;
}

static void change_tempo(double ratio_scale) {
    sync_restart(0);
    midi_time_ratio *= ratio_scale;
    current_sample = static_cast<int32>(current_sample * ratio_scale + 0.5);
    trace_offset(current_sample);
}

// Keeps reading until no command is left, so several can take effect within one block. Commands
// that end or reload the song return at once; the others continue, and jumped remembers that the
// position moved so that the last return can report CMD_JUMP.
int apply_controls(void) {
    bool jumped = false;
    for (;;) {
        int32 val = 0;
        int rc = ctl->read ? ctl->read(&val) : CMD_NONE;
        switch (rc) {
        case CMD_QUIT: case CMD_NEXT: case CMD_PREV_FILE: case CMD_LOAD_FILE: case CMD_SONG_END: case CMD_STOP:
            aq_flush(1);
            return rc;
        case CMD_VOLUME:
            change_amplification(val);
            // Sounding voices hold amplitudes worked out from the old master volume, so each is
            // recomputed or the change would wait for its next update.
            for (int i = 0; i < upper_voices; i++)
                if (voice[i].status != VOICE_FREE) {
                    recompute_amp(i);
                    apply_envelope_to_amp(i);
                }
            ctl_mode_event(EV_MASTER_VOLUME, 0, amplification, 0);
            continue;
        case CMD_PREV: {
            // Within the first two seconds, 88200 frames at 44100 Hz, the command means the
            // previous file; later it restarts this one.
            const bool early = trace_time() < 2 * output_rate();
            aq_flush(1);
            if (early) return CMD_PREV_FILE;
            skip_to(0);
            ctl_updatetime(0);
            jumped = true;
            continue;
        }
        case CMD_RESTART:
            // While paused nothing is playing to flush, so only the resume position moves and the
            // interface is told.
            if (play_pause_flag) {
                midi_restart_time = 0;
                ctl_pause_event(1, 0);
                continue;
            }
            aq_flush(1);
            skip_to(0);
            ctl_updatetime(0);
            jumped = true;
            continue;
        case CMD_JUMP:
            if (play_pause_flag) {
                midi_restart_time = val < 0 ? 0 : val;
                ctl_pause_event(1, midi_restart_time);
                continue;
            }
            aq_flush(1);
            if (val >= sample_count) return CMD_SONG_END;
            if (val < 0) val = 0;
            skip_to(val);
            ctl_updatetime(val);
            return CMD_JUMP;
        case CMD_FORWARD: {
            // Paused, the target is clamped to the song; playing, running past the end finishes
            // it. With 100000 frames, position 90000 and a step of 20000, a paused song stores
            // 100000 and a playing one returns CMD_SONG_END.
            if (play_pause_flag) {
                int64 t = static_cast<int64>(midi_restart_time) + val;
                midi_restart_time = static_cast<int32>(t > sample_count ? sample_count : t < 0 ? 0 : t);
                ctl_pause_event(1, midi_restart_time);
                continue;
            }
            int64 t = static_cast<int64>(trace_time()) + val;
            aq_flush(1);
            if (t >= sample_count) return CMD_SONG_END;
            if (t < 0) t = 0;
            skip_to(static_cast<int32>(t));
            ctl_updatetime(static_cast<int32>(t));
            return CMD_JUMP;
        }
        case CMD_BACK: {
            if (play_pause_flag) {
                int64 t = static_cast<int64>(midi_restart_time) - val;
                midi_restart_time = static_cast<int32>(t < 0 ? 0 : t > sample_count ? sample_count : t);
                ctl_pause_event(1, midi_restart_time);
                continue;
            }
            int64 t = trace_time();
            aq_flush(1);
            t = t <= val ? 0 : t - val;
            // A negative val moves forward, so going back can also reach the end.
            if (t >= sample_count) return CMD_SONG_END;
            skip_to(static_cast<int32>(t));
            ctl_updatetime(static_cast<int32>(t));
            return CMD_JUMP;
        }
        case CMD_PAUSE_TOGGLE:
            // Resuming seeks to the stored position, which may have been moved during the pause.
            // Pausing stores it before the flush, and the loop then stays in the default branch
            // until another command arrives.
            if (play_pause_flag) {
                play_pause_flag = 0;
                skip_to(midi_restart_time);
            } else {
                midi_restart_time = trace_time();
                aq_flush(1);
                play_pause_flag = 1;
            }
            ctl_pause_event(play_pause_flag, midi_restart_time);
            jumped = true;
            continue;
        case CMD_KEY_UP: case CMD_KEY_DOWN:
            // Both commands add val, so the direction lies in its sign.
            note_key_offset += val;
            if (sync_restart(1) != -1) jumped = true;
            continue;
        case CMD_TEMPO_UP:
            change_tempo(1.0 / tempo_factor(val));
            jumped = true;
            continue;
        case CMD_TEMPO_DOWN:
            change_tempo(tempo_factor(val));
            jumped = true;
            continue;
        case CMD_VOICES_MORE:
            restore_voices(0);
            voice_increment(val);
            if (sync_restart(1) != -1) jumped = true;
            restore_voices(1);
            continue;
        case CMD_VOICES_FEWER:
            restore_voices(0);
            if (sync_restart(1) != -1) {
                // After a restart the limit is lowered directly, never below one voice: 10 less 15
                // gives 1. upper_voices follows, so that loops over the voices stay inside the new
                // limit. Without a restart voice_decrement does the reduction.
                voices = voices - val < 1 ? 1 : voices - val;
                if (upper_voices > voices) upper_voices = voices;
                jumped = true;
            } else {
                voice_decrement(val);
            }
            restore_voices(1);
            continue;
        case CMD_DRUM_TOGGLE: {
            if (val < 0 || val >= MAX_CHANNELS) continue;  // no such channel
            ChannelBitMask bit = 1u << val;
            midi_restart_time = trace_time();
            drumchannel_mask |= bit;
            drumchannels ^= bit;
            // The choice is stored with the file too, because reset_midi reloads both words from
            // there and would otherwise undo the toggle. Channel 9 flips bit 0x200.
            if (current_file_info) {
                current_file_info->drum_mask |= bit;
                current_file_info->drum_channels ^= bit;
            }
            aq_flush(1);
            return CMD_RELOAD;
        }
        case CMD_RELOAD:
            midi_restart_time = trace_time();
            aq_flush(1);
            return CMD_RELOAD;
        case CMD_RESYNC:
            sync_restart(val);
            jumped = true;
            continue;
        case CMD_RATE:
            // A refused or unchanged rate gives 0 and the song plays on; a real change freed the
            // instruments, so the song must be loaded again.
            return playmidi_change_rate(val, 1) == 0 ? CMD_RELOAD : 0;
        case CMD_OUTPUT_CHANGED:
            playmidi_output_changed(0);
            return CMD_RELOAD;
        case 24: case 25:
            // The reverb hook has nothing to change; the restart still
            // repositions the song, so the loop must hear of it.
            sync_restart(0);
            jumped = true;
            continue;
        case 23: case 27:
            continue;
        default:
            // Tested before the pause wait, so an interrupt also ends a paused song.
            if (intr) return CMD_QUIT;
            if (play_pause_flag) {
                pause_wait_hook(300000);
                continue;
            }
            return jumped ? CMD_JUMP : 0;
        }
    }
}

// Unlike apply_controls this reads one command and never seeks. A volume change touches no voices,
// pausing only flips the flag, and a new rate sets the restart position to zero.
int check_apply_control(void) {
    if (file_from_stdin) return 0;
    int32 val = 0;
    int rc = ctl->read ? ctl->read(&val) : CMD_NONE;
    switch (rc) {
    case CMD_VOLUME:
        change_amplification(val);
        ctl_mode_event(EV_MASTER_VOLUME, 0, amplification, 0);
        return CMD_VOLUME;
    case CMD_RESYNC:
        aq_flush(1);
        return CMD_RESYNC;
    case CMD_PAUSE_TOGGLE:
        play_pause_flag = !play_pause_flag;
        ctl_pause_event(play_pause_flag, 0);
        return 0;
    case 23: case CMD_RATE:
        return playmidi_change_rate(val, 0) == 0 ? CMD_RELOAD : 0;
    case CMD_OUTPUT_CHANGED:
        playmidi_output_changed(1);
        return CMD_RELOAD;
    default:
        return rc;
    }
}
