// Events are applied in sample time; between them every sounding voice is
// rendered in blocks of at most 2048 frames.
#include "lib_playmidi.h"

#include <cstring>

#include "lib_mix.h"
#include "lib_records.h"
#include "lib_resample.h"
#include "lib_tables.h"

// Note handling and mixing scan the first LIB_VOICES slots, while the resets free all MAX_VOICES.
Voice voice[MAX_VOICES];
MidiChannel channel[16];
int32_t control_ratio = 0;  // the worker sets rate / 1000 at its first open
int32_t amplification = LIB_AMPLIFICATION;
double master_volume = LIB_AMPLIFICATION / 100.0;
int32_t lost_notes, cut_notes;
// Song position in output frames. Rendering advances it and seeking sets it; events are due once
// their time is no later than this.
int32_t current_sample;

namespace {
// While this is 0 a pan event affects later notes alone, because start_note copies the panning
// into the voice.
constexpr int adjust_panning_immediately = 0;

// Holds one full stereo block; mono uses the first half. buffer_pointer stays buffered_count
// frames past the start, so the two must change together.
int32_t common_buffer[AUDIO_BUFFER_SIZE * 2];
int32_t *buffer_pointer = common_buffer;
int32_t buffered_count;
MidiEvent *event_list, *current_event;
int32_t sample_count;

int channels_out() { return (play_mode->encoding & LPE_MONO) ? 1 : 2; }

void reset_controllers(int c) {
    channel[c].volume = 90;
    channel[c].expression = 127;
    channel[c].sustain = 0;
    channel[c].pitchbend = 0x2000;
    // 0 marks the bend factor as not yet computed; recompute_freq fills it in when a bent note
    // needs it.
    channel[c].pitchfactor = 0;
}

void reset_midi() {
    for (int i = 0; i < 16; i++) {
        reset_controllers(i);
        channel[i].program = default_program;
        // -1 means no pan event has come, so start_note uses the sample's own panning.
        channel[i].panning = -1;
        channel[i].pitchsens = 2;
        channel[i].bank = 0;
        channel[i].mono = 0;
    }
    for (Voice &v : voice) v.status = VOICE_FREE;
}

// Derives the voice's frequency and step from its original frequency and the channel's bend. A
// sample with rate 0 is left as it is.
void recompute_freq(int v) {
    Voice *vp = &voice[v];
    MidiChannel &ch = channel[vp->channel];
    int32_t pb = ch.pitchbend;
    if (!vp->sample->sample_rate) return;
    double f;
    if (pb == 0x2000 || pb < 0 || pb > 0x3FFF) {
        f = vp->orig_frequency;
    } else {
        int32_t b = pb - 0x2000;
        // The factor is cached per channel for the bend's size alone: upward bends multiply by it,
        // downward ones divide. A wheel at 0x3000 with pitchsens 2 passes 4096 * 2 = 8192.
        if (ch.pitchfactor == 0) ch.pitchfactor = bend_factor((b < 0 ? -b : b) * ch.pitchsens);
        f = b > 0 ? vp->orig_frequency * static_cast<double>(ch.pitchfactor)
                  : vp->orig_frequency / static_cast<double>(ch.pitchfactor);
    }
    vp->frequency = static_cast<int32_t>(f);
    // These cached steps belong to the old frequency.
    if (vp->vibrato_control_ratio) memset(vp->vibrato_sample_increment, 0, sizeof vp->vibrato_sample_increment);
    int32_t inc = voice_increment(v, vp->frequency);
    // The sign is the direction of travel through the sample, so a voice running backwards must
    // keep it.
    vp->sample_increment = vp->sample_increment < 0 ? -inc : inc;
}

// Turns velocity, channel volume and expression into amplitudes. All three at 127 give 2048383,
// which divided by 1 << 21 is about 0.98 for a centred voice, before the sample and master
// volumes. A voice on one side gets double that. In between, panning 100 gives the right 100/128
// and the left 27/128 of the one-sided amplitude.
void recompute_amp(int v) {
    Voice *vp = &voice[v];
    const MidiChannel &ch = channel[vp->channel];
    double t = static_cast<double>(vp->velocity) * ch.volume * ch.expression;
    double base = t * vp->sample->volume * master_volume;
    if (channels_out() == 1 || (vp->panning >= 61 && vp->panning <= 67)) {
        vp->panned = PANNED_CENTER;
        vp->left_amp = static_cast<float>(base / (1 << 21));
    } else if (vp->panning < 5) {
        vp->panned = PANNED_LEFT;
        vp->left_amp = static_cast<float>(base / (1 << 20));
    } else if (vp->panning > 123) {
        vp->panned = PANNED_RIGHT;
        vp->left_amp = static_cast<float>(base / (1 << 20));
    } else {
        vp->panned = PANNED_MYSTERY;
        double a = base / (1 << 27);
        vp->right_amp = static_cast<float>(a * vp->panning);
        vp->left_amp = static_cast<float>(a * (127 - vp->panning));
    }
}

// Looks in the channel's bank first, then in bank 0 if the entry is empty or still the load
// marker. The marker is not a real instrument and must not be dereferenced, so it comes back as
// null.
Instrument *instrument_for(const MidiEvent *e) {
    MidiChannel &ch = channel[e->channel];
    if (is_drum_channel(e->channel)) {
        Instrument *ip = drumset[ch.bank] ? drumset[ch.bank]->tone[e->a].instrument : nullptr;
        if (!ip || ip == MAGIC_LOAD_INSTRUMENT) ip = drumset[0]->tone[e->a].instrument;
        return ip == MAGIC_LOAD_INSTRUMENT ? nullptr : ip;
    }
    // Must come before the lookups, where -1 would be an index.
    if (ch.program == -1) return default_instrument;
    Instrument *ip = tonebank[ch.bank] ? tonebank[ch.bank]->tone[ch.program].instrument : nullptr;
    if (!ip || ip == MAGIC_LOAD_INSTRUMENT) ip = tonebank[0]->tone[ch.program].instrument;
    return ip == MAGIC_LOAD_INSTRUMENT ? nullptr : ip;
}

// Takes the first sample whose range, ends included, holds f. If none does, the nearest root wins,
// the earlier one on a tie: for f = 300000, a root of 220000 beats 440000.
Sample *select_sample(Instrument *ip, int32_t f) {
    if (ip->samples == 1) return ip->sample;
    for (int i = 0; i < ip->samples; i++)
        if (ip->sample[i].low_freq <= f && ip->sample[i].high_freq >= f) return &ip->sample[i];
    Sample *best = ip->sample;
    int64_t diff = INT64_MAX;
    for (int i = 0; i < ip->samples; i++) {
        int64_t d = ip->sample[i].root_freq - int64_t{f};
        if (d < 0) d = -d;
        if (d < diff) {
            diff = d;
            best = &ip->sample[i];
        }
    }
    return best;
}

void start_note(const MidiEvent *e, int i) {
    Instrument *ip = instrument_for(e);
    // Nothing to play: the slot stays free, and a note that stole it is simply silent.
    if (!ip || ip->samples < 1) return;
    if (is_drum_channel(e->channel) && ip->samples != 1)
        ctl->cmsg(LCMSG_WARNING, LVERB_VERBOSE, "Strange: percussion instrument with %d samples!", ip->samples);
    Voice *vp = &voice[i];
    // A fixed note changes the pitch alone. vp->note below keeps the event's key, so the matching
    // note-off still finds the voice.
    int note = ip->sample[0].note_to_use ? ip->sample[0].note_to_use : e->a;
    vp->orig_frequency = freq_table[note & 0x7F];
    vp->sample = is_drum_channel(e->channel) ? ip->sample : select_sample(ip, vp->orig_frequency);
    const Sample *sp = vp->sample;
    vp->status = VOICE_ON;
    vp->channel = e->channel;
    vp->note = e->a;
    vp->velocity = e->b;
    vp->sample_offset = 0;
    // Zero, not a leftover negative step, so recompute_freq starts the voice forwards.
    vp->sample_increment = 0;
    vp->tremolo_phase = 0;
    vp->tremolo_phase_increment = sp->tremolo_phase_increment;
    vp->tremolo_sweep = sp->tremolo_sweep_increment;
    vp->tremolo_sweep_position = 0;
    vp->tremolo_volume = 1.0f;
    vp->vibrato_sweep = sp->vibrato_sweep_increment;
    vp->vibrato_sweep_position = 0;
    vp->vibrato_control_ratio = sp->vibrato_control_ratio;
    vp->vibrato_control_counter = vp->vibrato_phase = 0;
    memset(vp->vibrato_sample_increment, 0, sizeof vp->vibrato_sample_increment);
    vp->panning = channel[e->channel].panning != -1 ? channel[e->channel].panning : sp->panning;
    vp->left_mix = vp->right_mix = 0;
    vp->right_amp = 0;
    // Both calls read the channel, sample, velocity and panning set above, so they must stay after
    // them.
    recompute_freq(i);
    recompute_amp(i);
    if (sp->modes & MODES_ENVELOPE) {
        vp->envelope_stage = 0;
        vp->envelope_volume = 0;
        // Makes mix_voice update the envelope before its first frame.
        vp->control_counter = 0;
        recompute_envelope(i);
    } else {
        vp->envelope_increment = 0;
    }
    apply_envelope_to_amp(i);
    ctl->note(vp);
}

// Does not free the slot: mix_voice fades the voice out during the next render and frees it then.
void kill_note(int i) {
    voice[i].status = VOICE_DIE;
    ctl->note(&voice[i]);
}

// One downward scan finds the lowest free slot and also kills voices this note replaces: the same
// key on the channel, or every voice there in mono mode. Killed slots are still fading, so they
// cannot take the new note.
void note_on(const MidiEvent *e) {
    int lowest = -1;
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].status == VOICE_FREE) {
            lowest = i;
        } else if (voice[i].channel == e->channel && (voice[i].note == e->a || channel[e->channel].mono)) {
            kill_note(i);
        }
    }
    if (lowest != -1) {
        start_note(e, lowest);
        return;
    }
    // Steal the quietest voice that is neither held on nor already fading.
    int victim = -1;
    int32_t quietest = INT32_MAX;
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].status == VOICE_ON || voice[i].status == VOICE_DIE) continue;
        // Loudness is the larger of the two gains; right_mix is valid for PANNED_MYSTERY alone.
        int32_t v = voice[i].left_mix;
        if (voice[i].panned == PANNED_MYSTERY && voice[i].right_mix > v) v = voice[i].right_mix;
        if (v < quietest) {
            quietest = v;
            victim = i;
        }
    }
    if (victim != -1) {
        cut_notes++;
        // The stolen voice stops at once without a fade. It counts as cut, while a note that finds
        // no victim counts as lost.
        voice[victim].status = VOICE_FREE;
        ctl->note(&voice[victim]);
        start_note(e, victim);
        return;
    }
    lost_notes++;
}

// Begins the release at stage 3. The status must change before recompute_envelope, which would
// otherwise treat the note as still held. Without an envelope just the status changes.
void finish_note(int i) {
    Voice *vp = &voice[i];
    if (vp->sample->modes & MODES_ENVELOPE) {
        vp->envelope_stage = 3;
        vp->status = VOICE_OFF;
        recompute_envelope(i);
        apply_envelope_to_amp(i);
        ctl->note(vp);
    } else {
        vp->status = VOICE_OFF;
    }
}

// Ends one voice per event. With the pedal down the voice becomes VOICE_SUSTAINED and sounds on
// until drop_sustain releases it.
void note_off(const MidiEvent *e) {
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].status == VOICE_ON && voice[i].channel == e->channel && voice[i].note == e->a) {
            if (channel[e->channel].sustain) {
                voice[i].status = VOICE_SUSTAINED;
                ctl->note(&voice[i]);
            } else {
                finish_note(i);
            }
            return;
        }
    }
}

void all_notes_off(int c) {
    ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "All notes off on channel %d", c);
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].status == VOICE_ON && voice[i].channel == c) {
            if (channel[c].sustain) {
                voice[i].status = VOICE_SUSTAINED;
                ctl->note(&voice[i]);
            } else {
                finish_note(i);
            }
        }
    }
}

// Unlike all_notes_off this ignores the pedal and skips the release stages, going straight to the
// short fade.
void all_sounds_off(int c) {
    for (int i = LIB_VOICES - 1; i >= 0; i--)
        if (voice[i].channel == c && voice[i].status != VOICE_FREE && voice[i].status != VOICE_DIE) kill_note(i);
}

void adjust_pressure(const MidiEvent *e) {
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].status == VOICE_ON && voice[i].channel == e->channel && voice[i].note == e->a) {
            voice[i].velocity = e->b;
            recompute_amp(i);
            apply_envelope_to_amp(i);
            return;
        }
    }
}

// Released and dying voices keep the level they had.
void adjust_volume(int c) {
    for (int i = LIB_VOICES - 1; i >= 0; i--) {
        if (voice[i].channel == c && (voice[i].status == VOICE_ON || voice[i].status == VOICE_SUSTAINED)) {
            recompute_amp(i);
            apply_envelope_to_amp(i);
        }
    }
}

void drop_sustain(int c) {
    for (int i = LIB_VOICES - 1; i >= 0; i--)
        if (voice[i].status == VOICE_SUSTAINED && voice[i].channel == c) finish_note(i);
}

void adjust_pitchbend(int c) {
    for (int i = LIB_VOICES - 1; i >= 0; i--)
        if (voice[i].status != VOICE_FREE && voice[i].channel == c) recompute_freq(i);
}

void apply_event(const MidiEvent *e) {
    int c = e->channel & 0x0F;
    MidiChannel &ch = channel[c];
    switch (e->type) {
        case LME_NOTEON:
            // A note-on with velocity 0 is a note-off.
            if (e->b) {
                note_on(e);
                break;
            }
            [[fallthrough]];
        case LME_NOTEOFF: note_off(e); break;
        case LME_KEYPRESSURE: adjust_pressure(e); break;
        case LME_PITCHWHEEL:
            // Two 7-bit halves, low one first: a = 0 and b = 64 give 8192, the centre. The cached
            // factor must be cleared before the voices are recomputed.
            ch.pitchbend = e->a + e->b * 128;
            ch.pitchfactor = 0;
            adjust_pitchbend(c);
            ctl->pitch_bend(c, ch.pitchbend);
            break;
        case LME_MAINVOLUME:
            ch.volume = e->a;
            adjust_volume(c);
            ctl->volume(c, e->a);
            break;
        case LME_PAN:
            ch.panning = e->a;
            if (adjust_panning_immediately) adjust_volume(c);
            ctl->panning(c, e->a);
            break;
        case LME_SUSTAIN:
            ch.sustain = e->a;
            // Any nonzero value holds the pedal down.
            if (!e->a) drop_sustain(c);
            ctl->sustain(c, e->a);
            break;
        case LME_EXPRESSION:
            ch.expression = e->a;
            adjust_volume(c);
            ctl->expression(c, e->a);
            break;
        case LME_PROGRAM:
            // On a drum channel the program picks the drum set, since the key already picks the
            // instrument.
            if (is_drum_channel(c))
                ch.bank = e->a;
            else
                ch.program = e->a;
            ctl->program(c, e->a);
            break;
        case LME_PITCH_SENS:
            ch.pitchsens = e->a;
            // Sounding voices keep their pitch until the next bend; the new range applies from
            // then on.
            ch.pitchfactor = 0;
            break;
        case LME_ALL_SOUNDS_OFF: all_sounds_off(c); break;
        case LME_RESET_CONTROLLERS:
            reset_controllers(c);
            ctl->volume(c, ch.volume);
            ctl->expression(c, ch.expression);
            ctl->sustain(c, ch.sustain);
            ctl->pitch_bend(c, ch.pitchbend);
            break;
        case LME_ALL_NOTES_OFF: all_notes_off(c); break;
        case LME_TONE_BANK: ch.bank = e->a; break;
        default: break;
    }
}

// The events before until, without sound.
void seek_forward(int32_t until) {
    // Replays just the channel state from current_event on, so notes struck after the seek have
    // the right program, volume and bend. Notes that began earlier are not sounded.
    for (Voice &v : voice) v.status = VOICE_FREE;
    while (current_event->time < until) {
        const MidiEvent *e = current_event;
        int c = e->channel & 0x0F;
        MidiChannel &ch = channel[c];
        switch (e->type) {
            case LME_PITCHWHEEL: ch.pitchbend = e->a + e->b * 128; ch.pitchfactor = 0; break;
            case LME_MAINVOLUME: ch.volume = e->a; break;
            case LME_PAN: ch.panning = e->a; break;
            case LME_SUSTAIN: ch.sustain = e->a; break;
            case LME_EXPRESSION: ch.expression = e->a; break;
            case LME_PROGRAM:
                if (is_drum_channel(c)) ch.bank = e->a;
                else ch.program = e->a;
                break;
            case LME_PITCH_SENS: ch.pitchsens = e->a; ch.pitchfactor = 0; break;
            case LME_RESET_CONTROLLERS: reset_controllers(c); break;
            case LME_TONE_BANK: ch.bank = e->a; break;
            // Stops at the end marker so the scan cannot leave the array; play_midi then finds the
            // song finished.
            case LME_EOT:
                current_sample = e->time;
                return;
            default: break;
        }
        current_event++;
    }
    if (current_event != event_list) current_event--;
    current_sample = until;
}

// Renders count frames at buffer_pointer. The caller must make sure they fit in the rest of the
// block. Clearing comes first because the voices add to what is there.
void do_compute_data(int32_t count) {
    int n = channels_out();
    memset(buffer_pointer, 0, static_cast<size_t>(count) * n * sizeof(int32_t));
    for (int i = 0; i < LIB_VOICES; i++)
        if (voice[i].status != VOICE_FREE) mix_voice(buffer_pointer, i, count);
    current_sample += count;
}

void adjust_amplification_all() {
    master_volume = amplification / 100.0;
    for (int i = 0; i < LIB_VOICES; i++) {
        if (voice[i].status != VOICE_FREE) {
            recompute_amp(i);
            apply_envelope_to_amp(i);
        }
    }
}

// Handles commands until none is waiting. A nonzero result tells compute_data to drop the frames
// it still owed, because the position has changed or the song is being left.
int32_t apply_controls() {
    bool jumped = false;
    int32_t val;
    for (;;) {
        int32_t rc = ctl->read(&val);
        switch (rc) {
            case LCMD_NONE: return jumped ? LCMD_JUMP : LCMD_NONE;
            case LCMD_QUIT: case LCMD_NEXT: case LCMD_REALLY_PREVIOUS: case LCMD_LOAD_FILE:
                play_mode->purge_output();
                return rc;
            case LCMD_CHANGE_VOLUME:
                amplification += val;
                if (amplification > MAX_AMPLIFICATION) amplification = MAX_AMPLIFICATION;
                if (amplification < 0) amplification = 0;
                adjust_amplification_all();
                ctl->master_volume(amplification);
                break;
            case LCMD_PREV:
                play_mode->purge_output();
                // Within the first two seconds this asks for the previous song, later for a
                // restart. Either code leaves play_midi, whereas LCMD_RESTART below rewinds in
                // place.
                return current_sample < 2 * play_mode->rate ? LCMD_REALLY_PREVIOUS : LCMD_RESTART;
            case LCMD_RESTART:
                skip_to(0);
                play_mode->purge_output();
                jumped = true;
                break;
            case LCMD_JUMP:
                play_mode->purge_output();
                // val is an absolute position here, but an offset for LCMD_FORWARD and LCMD_BACK.
                if (val >= sample_count) return LCMD_NEXT;
                skip_to(val);
                return LCMD_JUMP;
            case LCMD_FORWARD:
                if (int64_t{current_sample} + val >= sample_count) return LCMD_NEXT;
                skip_to(current_sample + val);
                jumped = true;
                break;
            case LCMD_BACK:
                skip_to(current_sample - val < 0 ? 0 : current_sample - val);
                jumped = true;
                break;
            default: break;
        }
    }
}
}  // namespace

// Moves to a position by resetting every channel and voice and replaying from the first event,
// even when going forwards, since the reset discards the state built so far. Frames not yet output
// are dropped.
void skip_to(int32_t until) {
    // seek_forward is not called for 0, so a rewind gets its position here.
    if (current_sample > until) current_sample = 0;
    reset_midi();
    buffered_count = 0;
    buffer_pointer = common_buffer;
    current_event = event_list;
    if (until) seek_forward(until);
    ctl->reset();
}

// Renders count frames, outputs each full block and keeps the remainder for the next call; a count
// of 0 sends that remainder and flushes. With 100 frames buffered, 5000 more render as 1948 and
// 2048, leaving 1004.
int32_t compute_data(int32_t count) {
    int n = channels_out();
    if (!count) {
        if (buffered_count) play_mode->output_data(common_buffer, buffered_count);
        play_mode->flush_output();
        buffer_pointer = common_buffer;
        buffered_count = 0;
        return LCMD_NONE;
    }
    while (count + buffered_count >= AUDIO_BUFFER_SIZE) {
        do_compute_data(AUDIO_BUFFER_SIZE - buffered_count);
        count -= AUDIO_BUFFER_SIZE - buffered_count;
        play_mode->output_data(common_buffer, AUDIO_BUFFER_SIZE);
        // Emptied before the commands are read, which happens once per full block.
        buffer_pointer = common_buffer;
        buffered_count = 0;
        ctl->current_time(current_sample);
        if (int32_t rc = apply_controls()) return rc;
    }
    if (count > 0) {
        do_compute_data(count);
        buffered_count += count;
        buffer_pointer += count * n;
    }
    return LCMD_NONE;
}

int32_t play_midi(MidiEvent *events, int32_t count, int32_t samples, int32_t start) {
    (void)count;
    master_volume = amplification / 100.0;
    event_list = events;
    sample_count = samples;
    lost_notes = cut_notes = 0;
    skip_to(start);
    for (;;) {
        // Applies everything due now but stops at the end marker, so current_event never passes
        // the array's end.
        while (current_event->time <= current_sample && current_event->type != LME_EOT) {
            apply_event(current_event);
            current_event++;
        }
        if (current_event->type == LME_EOT && current_event->time <= current_sample) {
            // Two more seconds let the last notes die away before the flush.
            compute_data(play_mode->rate * 2);
            compute_data(0);
            ctl->cmsg(LCMSG_INFO, LVERB_VERBOSE, "Playing time: ~%d seconds", current_sample / play_mode->rate + 2);
            ctl->cmsg(LCMSG_INFO, LVERB_VERBOSE, "Notes cut: %d", cut_notes);
            ctl->cmsg(LCMSG_INFO, LVERB_VERBOSE, "Notes lost totally: %d", lost_notes);
            return LCMD_SONG_END;
        }
        // Renders up to the next event: one at 44100 with the position at 43000 needs 1100 frames.
        int32_t rc = compute_data(current_event->time - current_sample);
        ctl->refresh();
        // After a jump skip_to has already set the event and the position, so the loop just
        // carries on from there.
        if (rc && rc != LCMD_JUMP) return rc;
    }
}
