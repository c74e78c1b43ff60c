// Repositioning a song and the voice limit: the restart and the seek that
// replays the state-changing events up to the target without sound, and
// raising, lowering and restoring the number of voices.
#include <cstring>

#include "player/output/audio_queue.h"
#include "player/output/display_trace.h"
#include "player/reading/read_song.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voices.h"
#include "player/wrd/wrd_dispatch.h"
#include "support/random.h"

// Moves the play position and resizes the voice table. skip_to resets the mode and the channels,
// drops the partly filled block and goes back to event_list; for a nonzero target, seek_forward
// then applies the state changes that come before it. Either way current_event and
// restart_on_first_event are left so that the caller's next step lands on the right event. The
// voice functions keep live voices in slots below voices, moving one down or giving one up when
// the limit drops.
int32 play_pause_flag = 0;
int32 playmidi_seek_flag = 0;
int32 reduce_voice_threshold = -1, auto_reduce_polyphony = 1;

static int32 saved_voices = -1;


// Tells play_midi to leave current_event alone once, because the next event to play is event_list
// itself; the usual increment would skip it.
int32 restart_on_first_event = 0;

void playback_controls_reset(void) {
    play_pause_flag = 0;
    playmidi_seek_flag = 0;
    reduce_voice_threshold = -1;
    auto_reduce_polyphony = 1;
    saved_voices = -1;
    restart_on_first_event = 0;
}

// The song loop advances past the event it was playing when the position
// changed, so the restart leaves current_event one before the next event
// to play; the first event has nothing before it and is flagged instead.
static void step_back_for_caller(void) {
    if (current_event != event_list) current_event--;
    else restart_on_first_event = 1;
}

// Rounds to the nearest frame: time 1001 at ratio 0.5 gives 500.5 + 0.5 = 501. play_event uses the
// same formula, so seeking and playing agree on which events lie before a target.
static int32 event_frame(const MidiEvent *ev) { return static_cast<int32>(ev->time * midi_time_ratio + 0.5); }

// The loop has no count to bound it: it relies on meeting an event at or past until_time, or an
// ME_EOT. An event exactly at until_time is not consumed here. Note events fall to the default
// case and start nothing.
void seek_forward(int32 until_time) {
    playmidi_seek_flag = 1;
    wrd_midi_event(WCMD_SKIP_BEGIN, WRD_NOARG);
    while (event_frame(current_event) < until_time) {
        MidiEvent *ev = current_event;
        int ch = ev->channel & 31;
        ChannelState *cp = &channel[ch];
        int a = ev->a, b = ev->b;
        switch (ev->type) {
        case ME_PITCHWHEEL:
            cp->pitchbend = a + 128 * b;
            cp->pitchfactor = 0;
            break;
        case ME_MAINVOLUME: cp->volume = static_cast<int8>(a & 127); break;
        case ME_EXPRESSION: cp->expression = static_cast<int8>(a & 127); break;
        case ME_TONE_BANK_MSB: cp->bank_msb = static_cast<int8>(a); break;
        case ME_TONE_BANK_LSB: cp->bank_lsb = static_cast<int8>(a); break;
        case ME_PORTAMENTO_TIME_MSB: cp->porta_time_msb = static_cast<uint8>(a); break;
        case ME_PORTAMENTO_TIME_LSB: cp->porta_time_lsb = static_cast<uint8>(a); break;
        case ME_PAN:
            cp->panning = static_cast<int8>(a & 127);
            cp->random_pan = 0;
            break;
        case ME_SUSTAIN: cp->sustain = a > 63; break;
        case ME_PORTAMENTO: cp->portamento = a > 63; break;
        case ME_MODULATION_WHEEL: cp->modulation_wheel = static_cast<int8>(midi_cnv_vib_depth(a)); break;
        case ME_MONO: cp->mono = 1; break;
        case ME_POLY: cp->mono = 0; break;
        case ME_KEYSHIFT: cp->key_shift = static_cast<int8>(a - 64); break;
        case ME_RANDOM_PAN:
            cp->panning = static_cast<int8>(int_rand(128));
            cp->random_pan = 1;
            break;
        case ME_PROGRAM: midi_program_change(ch, a); break;
        case ME_DRUMPART:
            if (midi_drumpart_change(ch, a)) midi_program_change(ch, cp->program);
            break;
        case ME_RESET_CONTROLLERS: reset_controllers(ch); break;
        case ME_RESET:
            change_system_mode(a);
            reset_midi(0);
            break;
        case ME_DATA_ENTRY_MSB: data_entry_msb(ch, a, 0); break;
        case ME_DATA_ENTRY_LSB: data_entry_lsb(ch); break;
        case ME_RPN_INC: case ME_RPN_DEC:
            // The stepped value stays within 0 to 127, and a negative address is rejected before
            // it can index rpnmap.
            if (!cp->data_entry_locked) {
                int addr = last_rpn_addr(ch);
                if (addr >= 0) {
                    int v = cp->rpnmap[addr];
                    if (ev->type == ME_RPN_INC && v < 127) cp->rpnmap[addr] = static_cast<uint8>(v + 1);
                    if (ev->type == ME_RPN_DEC && v > 0) cp->rpnmap[addr] = static_cast<uint8>(v - 1);
                    update_rpn_map(ch, addr, 0);
                }
            }
            break;
        // RPN and NRPN numbers share rpn_lsb and rpn_msb; nrpn_selected records which kind came
        // last, so these events must be replayed in order.
        case ME_NRPN_LSB: cp->rpn_lsb = static_cast<uint8>(a); cp->nrpn_selected = 1; break;
        case ME_NRPN_MSB: cp->rpn_msb = static_cast<uint8>(a); cp->nrpn_selected = 1; break;
        case ME_RPN_LSB: cp->rpn_lsb = static_cast<uint8>(a); cp->nrpn_selected = 0; break;
        case ME_RPN_MSB: cp->rpn_msb = static_cast<uint8>(a); cp->nrpn_selected = 0; break;
        case ME_REVERB_EFFECT: set_reverb_level(ch, a); break;
        case ME_CHORUS_EFFECT:
            // At 1 the song's own level is taken. Another nonzero setting overrides it with its
            // negation, so -40 gives level 40 whatever a holds; 0 leaves the level untouched.
            if (opt_chorus_control == 1) cp->chorus_level = static_cast<int8>(a);
            else if (opt_chorus_control) cp->chorus_level = static_cast<int8>(-opt_chorus_control);
            break;
        case ME_SET_PATCH:
            cp->special_sample = static_cast<uint8>(a);
            if (special_patch[a]) special_patch[a]->sample_offset = 0;
            break;
        case ME_PATCH_OFFS:
            if (special_patch[ch]) special_patch[ch]->sample_offset = a + 256 * b;
            break;
        // The channel field carries the low tempo byte here: a = 7, b = 161, channel = 32 gives
        // 458752 + 41216 + 32 = 500000, the value skip_to starts from.
        case ME_TEMPO: current_play_tempo = ev->channel + 256 * b + 65536 * a; break;
        case ME_MASTER_VOLUME:
            master_volume_ratio = a + 256 * b;
            adjust_amplification();
            break;
        case ME_WRD: wrd_midi_event(ev->channel, a + 256 * b); break;
        case ME_SHERRY: wrd_sherry_event(ev->channel + 256 * a + 65536 * b); break;
        case ME_EOT:
            // Past the end: the end event plays next and ends the song.
            current_sample = ev->time;
            playmidi_seek_flag = 0;
            step_back_for_caller();
            return;
        default: break;
        }
        current_event++;
    }
    wrd_midi_event(WCMD_SKIP_END, WRD_NOARG);
    playmidi_seek_flag = 0;
    step_back_for_caller();
    // The clock takes the target, not the time of the last replayed event, so play_event renders
    // just the frames from until_time to the next event.
    current_sample = until_time;
}

// The reset has to come before the replay, or reset_midi would wipe the state that seek_forward
// builds up.
void skip_to(int32 until_time) {
    trace_flush();
    current_event = nullptr;
    if (current_sample > until_time) current_sample = 0;
    change_system_mode(DEFAULT_SYSTEM_MODE);
    reset_midi(0);
    buffer_pointer = common_buffer;
    buffered_count = 0;
    current_event = event_list;
    current_play_tempo = 500000;
    restart_on_first_event = 0;
    if (until_time) seek_forward(until_time);
    else restart_on_first_event = 1;
    // do_compute_data measures a channel's silence from lasttime. A value left from a later
    // position would make that difference negative and the channel look active for too long.
    for (auto &c : channel) c.lasttime = current_sample;
    ctl_mode_event(EV_RESET, 0, 0, 0);
    trace_offset(until_time);
}

void voice_increment(int n) {
    for (int i = 0; i < n && voices < MAX_VOICES; i++) {
        voice[voices].status = VOICE_FREE;
        voices++;
    }
    if (n > 0) ctl_mode_event(EV_MAX_VOICES, 1, voices, 0);
}

// Drops slots from the top one at a time. A live voice found there moves to a free slot; failing
// that it replaces the quietest VOICE_SUSTAINED or VOICE_OFF voice, counted in cut_notes; failing
// that it is itself dropped, counted in lost_notes.
void voice_decrement(int n) {
    // The limit never goes below one voice.
    for (int i = 0; i < n && voices > 1; i++) {
        voices--;
        if (voice[voices].status == VOICE_FREE) continue;
        int j;
        for (j = 0; j < voices; j++)
            if (voice[j].status == VOICE_FREE) break;
        if (j < voices) {
            voice[j] = voice[voices];
            voice[voices].status = VOICE_FREE;
            continue;
        }
        int lv = 0x7FFFFFFF;
        j = -1;
        for (int k = 0; k < voices; k++) {
            const Voice *vp = &voice[k];
            if (!(vp->status & (VOICE_SUSTAINED | VOICE_OFF))) continue;
            int l = voice_loudness(vp);
            if (l < lv) {
                lv = l;
                j = k;
            }
        }
        if (j >= 0) {
            voice[j].status = VOICE_FREE;
            // Reported before the copy below, after which index j names the moved voice.
            ctl_note_event(j);
            cut_notes++;
            voice[j] = voice[voices];
        } else {
            lost_notes++;
        }
        voice[voices].status = VOICE_FREE;
    }
    if (upper_voices > voices) upper_voices = voices;
    if (n > 0) ctl_mode_event(EV_MAX_VOICES, 1, voices, 0);
}

// Unlike voice_decrement, this stops early rather than drop a sounding voice, so voices may end
// above target.
void voice_decrement_conservative(int n) {
    // With 10 voices, n = 4 gives 6, and n = 12 gives 1 instead of -2.
    const int target = voices - n < 1 ? 1 : voices - n;
    for (int i = 0; i < n && voices > 1; i++) {
        int top = voices - 1;
        if (voice[top].status != VOICE_FREE) {
            int j;
            // Searching below target, not below top, keeps a moved voice out of slots that a later
            // pass would drop.
            for (j = 0; j < target; j++)
                if (voice[j].status == VOICE_FREE) break;
            if (j == target) {
                int lv = 0x7FFFFFFF;
                j = -1;
                for (int k = 0; k < top; k++) {
                    const Voice *vp = &voice[k];
                    if (!(vp->status & (VOICE_SUSTAINED | VOICE_OFF)) || protected_voice(vp)) continue;
                    int l = voice_loudness(vp);
                    if (l < lv) {
                        lv = l;
                        j = k;
                    }
                }
                if (j < 0) break;  // every voice below sounds: keep them
                voice[j].status = VOICE_FREE;
                ctl_note_event(j);
                cut_notes++;
            }
            voice[j] = voice[top];
            voice[top].status = VOICE_FREE;
        }
        voices--;
    }
    if (upper_voices > voices) upper_voices = voices;
}

// A first call or a nonzero argument stores the present limit; other calls return to it.
// play_midi_file passes 0 before a song, so a limit changed during one song does not carry into
// the next.
void restore_voices(int save_voices) {
    if (saved_voices == -1 || save_voices) {
        saved_voices = voices;
    } else if (voices < saved_voices) {
        voice_increment(saved_voices - voices);
    } else {
        voice_decrement(voices - saved_voices);
    }
}
