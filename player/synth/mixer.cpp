// The mixer: multiplies each voice's resampled data by its 13-bit gains and
// adds it into the 32-bit block buffer, advancing the six-stage envelope and
// the tremolo every control_ratio frames.  Gains change only at those
// updates, so each stretch between updates is one multiply-add run
// (core/mix_run.h).
#include <climits>

#include "player/synth/mixer.h"
#include "core/mix_run.h"
#include "player/synth/resample.h"
#include "player/common/tables.h"

namespace {

using namespace mix_runs;

// The block loop clears its buffers, then mixes the voices one by one, so a
// frame holds at most 32768 times the sum of the largest gains of the voices
// mixed so far.  While that sum and a run's gain stay within 65535 no add can
// leave the int32 range, and the run skips the test.  -1 outside a block:
// any other caller's buffer may hold anything.
struct BlockGains {
    int64 block_gain_sum = -1;
    int32 voice_peak_gain = 0;
};
BlockGains gains;

template <Layout L>
void run(const int16 *sp, int32 *lp, int32 count, int32 left, int32 right) {
    // The other layouts leave the right gain unused, and right_mix may then be stale, since
    // mix_envelope_to_amp writes it just for PANNED_MYSTERY.
    const int32 g = L == MYSTERY && right > left ? right : left;
    if (g > gains.voice_peak_gain) gains.voice_peak_gain = g;
    // Eight voices at the top gain of 8191 sum to 65528 and need no test; a ninth makes 73719 and
    // takes the saturating run. The limit holds because 65535 * 32768 = 2147450880 still fits an
    // int32.
    if (gains.block_gain_sum >= 0 && gains.block_gain_sum + g <= 65535) mix_run<L, false>(sp, lp, count, left, right);
    else mix_run<L, true>(sp, lp, count, left, right);
}

template <Layout L>
constexpr int32 frame_stride() {
    return L == MONO ? 1 : 2;
}

// Envelope step, tremolo and new gains; 1 when the voice was freed.
int update_signal(int v) {
    Voice *vp = &voice[v];
    if (vp->envelope_increment) {
        int64 vol = static_cast<int64>(vp->envelope_volume) + vp->envelope_increment;
        if (vol > INT32_MAX) vol = INT32_MAX;
        if (vol < INT32_MIN) vol = INT32_MIN;
        vp->envelope_volume = static_cast<int32>(vol);
        // A rising stage must pass its target, a falling one need just reach it. Going from 90 by
        // 10 towards 100, the first update stays at 100; the second, at 110, is set back to 100
        // and starts the next stage.
        if ((vp->envelope_increment >= 0 && vp->envelope_volume > vp->envelope_target) ||
            (vp->envelope_increment < 0 && vp->envelope_volume <= vp->envelope_target)) {
            vp->envelope_volume = vp->envelope_target;
            if (mix_recompute_envelope(v)) return 1;
        }
    }
    if (vp->tremolo_phase_increment) update_tremolo(v);
    return mix_envelope_to_amp(v);
}

template <Layout L>
void mix_signal(const int16 *sp, int32 *lp, int v, int32 count) {
    Voice *vp = &voice[v];
    const int32 ratio = output_control_ratio();
    // control_counter carries the frames left until the next update from one call to the next.
    // With a ratio of 40, a counter of 0 and 100 frames, the runs are 40, 40 and 20 with an update
    // before each, and 20 is stored.
    int32 cc = vp->control_counter;
    if (cc == 0) {
        cc = ratio;
        if (update_signal(v)) return;
    }
    while (count > 0) {
        if (cc < count) {
            run<L>(sp, lp, cc, vp->left_mix, vp->right_mix);
            sp += cc;
            lp += cc * frame_stride<L>();
            count -= cc;
            cc = ratio;
            if (update_signal(v)) return;
        } else {
            run<L>(sp, lp, count, vp->left_mix, vp->right_mix);
            vp->control_counter = cc - count;
            return;
        }
    }
    vp->control_counter = cc;
}

template <Layout L>
void mix_fixed(const int16 *sp, int32 *lp, int v, int32 count) {
    run<L>(sp, lp, count, voice[v].left_mix, voice[v].right_mix);
}

template <Layout L>
void mix_with(const int16 *sp, int32 *lp, int v, int32 count) {
    const Voice *vp = &voice[v];
    if (vp->envelope_increment || vp->tremolo_phase_increment) mix_signal<L>(sp, lp, v, count);
    else mix_fixed<L>(sp, lp, v, count);
}

// Fades a killed voice to silence over the samples given.
void ramp_out(const int16 *sp, int32 *lp, int v, int32 count) {
    Voice *vp = &voice[v];
    int32 left = vp->left_mix;
    // count must be above 0. The division drops the remainder, so 1010 over 20 frames falls by 50
    // and ends at 10; a gain below count would give a step of 0 and falls by 1 instead.
    int32 li = -(left / count);
    if (li == 0) li = -1;
    bool stereo = output_channels() == 2;
    if (!stereo) {
        for (int32 i = 0; i < count; i++) {
            left += li;
            if (left < 0) return;
            lp[i] = saturating_add(lp[i], left * sp[i]);
        }
        return;
    }
    if (vp->panned == PANNED_MYSTERY) {
        int32 right = vp->right_mix;
        int32 ri = -(right / count);
        for (int32 i = 0; i < count; i++) {
            left += li;
            if (left < 0) left = 0;
            right += ri;
            if (right < 0) right = 0;
            lp[2 * i] = saturating_add(lp[2 * i], left * sp[i]);
            lp[2 * i + 1] = saturating_add(lp[2 * i + 1], right * sp[i]);
        }
        return;
    }
    // A voice on one side or in the centre keeps its single gain in left_mix, even on the right,
    // so just the output slot moves.
    int32 *p = lp + (vp->panned == PANNED_RIGHT ? 1 : 0);
    bool both = vp->panned == PANNED_CENTER;
    for (int32 i = 0; i < count; i++) {
        left += li;
        if (left < 0) return;
        int32 s = left * sp[i];
        p[2 * i] = saturating_add(p[2 * i], s);
        if (both) p[2 * i + 1] = saturating_add(p[2 * i + 1], s);
    }
}

void mix_voice_body(int32 *buf, int v, int32 c) {
    Voice *vp = &voice[v];
    if (c <= 0) return;
    if (vp->status == VOICE_DIE) {
        if (c > 20) c = 20;
        const int16 *sp = resample_voice(v, &c);
        // ramp_out does not pass through run, so the peak is noted here. The fade starts below
        // these gains, so they bound it; a stale right gain can at worst overstate the peak.
        gains.voice_peak_gain = vp->left_mix > vp->right_mix ? vp->left_mix : vp->right_mix;
        if (c > 0) ramp_out(sp, buf, v, c);
        vp->status = VOICE_FREE;  // reported when it was killed
        return;
    }
    // A delayed voice leaves its first frames silent. With a delay of 100 and blocks of 64, the
    // first block lowers it to 36; the second skips 36 frames of buf and mixes the other 28.
    if (vp->delay > 0) {
        if (c < vp->delay) {
            vp->delay -= c;
            return;
        }
        buf += vp->delay * output_channels();
        c -= vp->delay;
        vp->delay = 0;
        if (c <= 0) return;
    }
    const int16 *sp = resample_voice(v, &c);
    if (c <= 0) return;
    if (output_channels() == 1) {
        mix_with<MONO>(sp, buf, v, c);
        return;
    }
    switch (vp->panned) {
    case PANNED_MYSTERY: mix_with<MYSTERY>(sp, buf, v, c); break;
    case PANNED_CENTER: mix_with<CENTER>(sp, buf, v, c); break;
    case PANNED_LEFT: mix_with<SINGLE_LEFT>(sp, buf, v, c); break;
    default: mix_with<SINGLE_RIGHT>(sp, buf, v, c); break;
    }
}

}  // namespace

void mix_voice(int32 *buf, int v, int32 c) {
    gains.voice_peak_gain = 0;
    mix_voice_body(buf, v, c);
    // One voice's runs cover different frames, so its largest gain counts once.
    if (gains.block_gain_sum >= 0) gains.block_gain_sum += gains.voice_peak_gain;
}

void mix_block_begin(void) { gains.block_gain_sum = 0; }
void mix_block_end(void) { gains.block_gain_sum = -1; }
void mixer_reset(void) { gains = BlockGains{}; }

int mix_recompute_envelope(int v) {
    Voice *vp = &voice[v];
    const Sample *sp = vp->sample;
    const int32 *override = vp->envelope_rate_override;
    for (;;) {
        int stage = vp->envelope_stage;
        if (stage > 5) {
            if (vp->status == VOICE_DIE) vp->status = VOICE_FREE;
            else end_voice(vp);
            return 1;
        }
        // While the note is held the fourth stage waits. envelope_stage stays put and the zero
        // increment keeps update_signal from calling here again, so leaving the hold takes a call
        // from elsewhere.
        if (stage > 2 && (vp->status & (VOICE_ON | VOICE_SUSTAINED)) && (sp->modes & SMODE_ENVELOPE)) {
            vp->envelope_increment = 0;  // hold until release
            return 0;
        }
        vp->envelope_stage = stage + 1;
        int32 target = sp->envelope_offset[stage];
        // A stage already at its target is passed over, and from the fourth on a stage can lower
        // the volume but not raise it.
        if (target == vp->envelope_volume || (stage > 2 && target > vp->envelope_volume)) continue;
        int32 rate = override && override[stage] ? override[stage] : sp->envelope_rate[stage];
        if (rate <= 0) {
            // A stage without a rate would never move; it ends at once.
            vp->envelope_volume = target;
            continue;
        }
        vp->envelope_target = target;
        vp->envelope_increment = target < vp->envelope_volume ? -rate : rate;
        return 0;
    }
}

// A factor of 1.0 becomes 4096; 2.5 would be 10240 and is held at 8191, the 13-bit limit. The
// negated test turns NaN into 0 as well.
static int32 gain_of(double x) {
    double g = x * 4096.0;
    if (!(g > 0)) return 0;
    return g > 8191.0 ? 8191 : static_cast<int32>(g);
}

int mix_envelope_to_amp(int v) {
    Voice *vp = &voice[v];
    double lamp = vp->left_amp, ramp = vp->right_amp;
    if (vp->tremolo_phase_increment) {
        lamp *= vp->tremolo_volume;
        ramp *= vp->tremolo_volume;
    }
    if (vp->sample->modes & SMODE_ENVELOPE) {
        // The top bits pick the volume entry: an envelope volume of 536870912 gives 64.
        int32 idx = vp->envelope_volume >> 23;
        idx = idx < 0 ? 0 : (idx > 127 ? 127 : idx);
        lamp *= vol_table[idx];
        ramp *= vol_table[idx];
    }
    int32 la = gain_of(lamp);
    int32 ra = vp->panned == PANNED_MYSTERY ? gain_of(ramp) : 0;
    // The OR is at most 15 just when both gains are. A voice still in VOICE_ON is kept even at
    // gain 0, so an attack can rise from silence.
    if ((vp->status & (VOICE_SUSTAINED | VOICE_OFF)) && (la | ra) <= 15) {
        end_voice(vp);
        return 1;
    }
    vp->left_mix = la;
    if (vp->panned == PANNED_MYSTERY) vp->right_mix = ra;
    return 0;
}

void update_tremolo(int v) {
    Voice *vp = &voice[v];
    int64 depth = static_cast<int64>(vp->sample->tremolo_depth) << 7;
    // From position 0, a sweep of 16384 scales the depth to a quarter, a half and three quarters
    // on the first three updates; at 65536 the sweep is cleared and the full depth stays.
    if (vp->tremolo_sweep) {
        vp->tremolo_sweep_position += vp->tremolo_sweep;
        if (vp->tremolo_sweep_position >= (1 << 16)) vp->tremolo_sweep = 0;
        else depth = (depth * vp->tremolo_sweep_position) >> 16;
    }
    vp->tremolo_phase = static_cast<int32>(static_cast<uint32>(vp->tremolo_phase) +
                                           static_cast<uint32>(vp->tremolo_phase_increment));
    // The tremolo dips below 1.0 and does not rise above it: a tremolo_depth of 128 becomes 16384,
    // and with the sine between -1 and 1 the factor moves between 1.0 and 0.75.
    vp->tremolo_volume =
        1.0 - (lookup_sine(vp->tremolo_phase >> 5) + 1.0) * static_cast<double>(depth) * (1.0 / 131072.0);
}
