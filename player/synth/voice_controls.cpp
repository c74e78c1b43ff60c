/*
 * Holds the channel states and playing options, reports events to the control interface, and
 * derives portamento stepping from a channel's time controls. Events go through the trace queue
 * when tracing applies, otherwise straight to the interface's handler if it has one. A portamento
 * update that finds the switch off or the time zero falls back to dropping portamento, which also
 * resets the channel's sounding voices.
 */
#include "player/synth/voice_controls.h"

#include "player/common/tables.h"
#include "player/output/display_trace.h"
#include "player/synth/voices.h"

ChannelState channel[MAX_CHANNELS];

double master_volume = 0.7;
int32 opt_surround_chorus = 0;
int32 opt_overlap_voice_allow = 1, opt_nrpn_vibrato = 1, opt_modulation_wheel = 1, opt_portamento = 1;
int32 note_key_offset = 0;
double midi_time_ratio = 1.0;
int32 opt_realtime_playing = 0;

void voice_controls_reset(void) {
    for (ChannelState &c : channel) c = ChannelState{};
    master_volume = 0.7;
    opt_surround_chorus = 0;
    opt_overlap_voice_allow = opt_nrpn_vibrato = opt_modulation_wheel = opt_portamento = 1;
    note_key_offset = 0;
    midi_time_ratio = 1.0;
    opt_realtime_playing = 0;
}

void ctl_mode_event(int type, int trace, intptr_t arg1, intptr_t arg2) {
    ControlEvent ce{};
    ce.type = type;
    ce.v1 = arg1;
    ce.v2 = arg2;
    if (trace && ctl->trace_playing) push_midi_trace_ce(ctl->event, &ce);
    else if (ctl->event) ctl->event(&ce);
}

void ctl_note_event(int noteID) {
    const Voice *vp = &voice[noteID];
    ControlEvent ce{};
    ce.type = EV_NOTE;
    ce.v1 = vp->status;
    ce.v2 = vp->channel;
    ce.v3 = vp->note;
    ce.v4 = vp->velocity;
    if (ctl->trace_playing) push_midi_trace_ce(ctl->event, &ce);
    else if (ctl->event) ctl->event(&ce);
}

void drop_portamento(int ch) {
    channel[ch].porta_control_ratio = 0;
    for (int i = 0; i < upper_voices; i++) {
        if (!(voice[i].status & (0xFF & ~VOICE_FREE)) || voice[i].channel != ch || !voice[i].porta_control_ratio) continue;
        voice[i].porta_control_ratio = 0;
        // The ratio is cleared first, so the pitch is recomputed with portamento already off.
        recompute_freq(i);
    }
    channel[ch].last_note_fine = -1;
}

void update_portamento_controls(int ch) {
    ChannelState *cp = &channel[ch];
    if (!cp->portamento || (cp->porta_time_msb | cp->porta_time_lsb) == 0) {
        drop_portamento(ch);
        return;
    }
    double mt = midi_time_table[cp->porta_time_msb & 127] * midi_time_table2[cp->porta_time_lsb & 127] * 0.0002;
    double dpb = 1.0 / (256.0 * mt) + 1;
    cp->porta_dpb = dpb > 1e9 ? 1000000000 : static_cast<int32>(dpb);
    double r = mt * output_rate() * cp->porta_dpb + 0.5;
    // At least 1, because a ratio of 0 means no portamento. With mt 0.001 and 44100 Hz, porta_dpb
    // is 4 and the ratio 176.
    cp->porta_control_ratio = r > 1e9 ? 1000000000 : (r < 1 ? 1 : static_cast<int32>(r));
}
