// Sums saturate at the int32 range, so any number of full-scale voices
// clips instead of wrapping around.
#include "lib_mix.h"

#include <cstdint>

#include "core/mix_run.h"
#include "core/saturate.h"
#include "lib_engine.h"
#include "lib_records.h"
#include "lib_resample.h"
#include "lib_tables.h"

namespace {
// Gains are fixed point with 4096 as 1.0, so this cap sits just under 2.0. It also keeps a 16-bit
// point times a gain within int32: 32768 * 8191 is 268402688.
constexpr int32_t MAX_AMP_VALUE = 8191;

inline void add(int32_t &dst, int32_t v) { dst = saturate_int32(int64_t{dst} + v); }

bool mono() { return play_mode->encoding & LPE_MONO; }

// n frames of points into buf with the voice's current gains.
void add_frames(int32_t *buf, const Voice *vp, const int16_t *sp, int32_t n) {
    using namespace mix_runs;
    const int32_t l = vp->left_mix, r = vp->right_mix;
    if (mono()) return mix_run<MONO>(sp, buf, n, l, r);
    switch (vp->panned) {
        case PANNED_MYSTERY: return mix_run<MYSTERY>(sp, buf, n, l, r);
        case PANNED_CENTER: return mix_run<CENTER>(sp, buf, n, l, r);
        case PANNED_LEFT: return mix_run<SINGLE_LEFT>(sp, buf, n, l, r);
        default: return mix_run<SINGLE_RIGHT>(sp, buf, n, l, r);
    }
}

// The last frames of a dying voice, its gains falling to 0.
void ramp_out(int32_t *buf, Voice *vp, const int16_t *sp, int32_t n) {
    // Guards the divisions by n. The step is at least 1, so a gain smaller than n still falls:
    // with l = 10 and n = 100 the voice is silent from the tenth frame on.
    if (n <= 0) return;
    int32_t l = vp->left_mix, r = vp->right_mix;
    int32_t li = l / n, ri = r / n;
    if (li < 1) li = 1;
    if (ri < 1) ri = 1;
    int stride = mono() ? 1 : 2;
    for (int32_t i = 0; i < n; i++) {
        l = l > li ? l - li : 0;
        r = r > ri ? r - ri : 0;
        if (mono()) {
            add(buf[i], sp[i] * l);
            continue;
        }
        int32_t *f = buf + stride * i;
        switch (vp->panned) {
            case PANNED_MYSTERY: add(f[0], sp[i] * l); add(f[1], sp[i] * r); break;
            case PANNED_CENTER: add(f[0], sp[i] * l); add(f[1], sp[i] * l); break;
            case PANNED_LEFT: add(f[0], sp[i] * l); break;
            default: add(f[1], sp[i] * l); break;
        }
    }
}
}  // namespace

// Starts the next envelope stage and returns 0, or frees the voice and returns 1 once stage 5 is
// behind it. envelope_stage names the stage to start next, and a stage whose target is already the
// current volume is passed over at once.
int recompute_envelope(int v) {
    Voice *vp = &voice[v];
    for (;;) {
        int stage = vp->envelope_stage;
        if (stage > 5) {
            bool dying = vp->status == VOICE_DIE;
            vp->status = VOICE_FREE;
            // A dying voice was already reported by kill_note.
            if (!dying) ctl->note(vp);
            return 1;
        }
        // A note still held by key or pedal stops here before stage 3. finish_note gets past this
        // by setting VOICE_OFF first.
        if ((vp->sample->modes & MODES_ENVELOPE) && (vp->status == VOICE_ON || vp->status == VOICE_SUSTAINED) &&
            stage > 2) {
            vp->envelope_increment = 0;
            return 0;
        }
        // Must advance before the equality test, or its continue would examine the same stage
        // forever.
        vp->envelope_stage = stage + 1;
        if (vp->envelope_volume == vp->sample->envelope_offset[stage]) continue;
        vp->envelope_target = vp->sample->envelope_offset[stage];
        vp->envelope_increment = vp->sample->envelope_rate[stage];
        if (vp->envelope_target < vp->envelope_volume) vp->envelope_increment = -vp->envelope_increment;
        return 0;
    }
}

// Moves the volume one control step. The sum is 64-bit so it cannot wrap before the comparison,
// and an overshoot lands exactly on the target. A return of 1 means the voice was freed.
int update_envelope(int v) {
    Voice *vp = &voice[v];
    int64_t vol = int64_t{vp->envelope_volume} + vp->envelope_increment;
    if ((vp->envelope_increment > 0 && vol >= vp->envelope_target) ||
        (vp->envelope_increment < 0 && vol <= vp->envelope_target)) {
        vp->envelope_volume = vp->envelope_target;
        return recompute_envelope(v);
    }
    vp->envelope_volume = static_cast<int32_t>(vol);
    return 0;
}

void update_tremolo(int v) {
    Voice *vp = &voice[v];
    // The sweep fades the tremolo in: at position 32768 half the depth applies, and from 65536 on
    // all of it. With tremolo_depth 128 the full depth is 16384, and the volume factor swings
    // between 1.0 and 0.75.
    int64_t depth = int64_t{vp->sample->tremolo_depth} << 7;
    if (vp->tremolo_sweep) {
        vp->tremolo_sweep_position += vp->tremolo_sweep;
        if (vp->tremolo_sweep_position >= 65536)
            vp->tremolo_sweep = 0;
        else
            depth = (depth * vp->tremolo_sweep_position) >> 16;
    }
    // Unsigned, so hours into a held note the phase wraps round (whole sine
    // periods) instead of overflowing.
    vp->tremolo_phase = static_cast<int32_t>(static_cast<uint32_t>(vp->tremolo_phase) +
                                             static_cast<uint32_t>(vp->tremolo_phase_increment));
    vp->tremolo_volume = static_cast<float>(1.0 - (lib_sine(vp->tremolo_phase >> 5) + 1.0) *
                                                      static_cast<double>(depth) * (1.0 / 131072.0));
}

void apply_envelope_to_amp(int v) {
    Voice *vp = &voice[v];
    double lamp = vp->left_amp, ramp = vp->right_amp;
    if (vp->tremolo_phase_increment) {
        lamp *= vp->tremolo_volume;
        ramp *= vp->tremolo_volume;
    }
    if (vp->sample->modes & MODES_ENVELOPE) {
        // The top bits index the 128-entry range of the table: a volume of 1 << 29 gives 64, and 1
        // << 30 would give 128, so it is held at 127.
        int32_t i = vp->envelope_volume >> 23;
        double g = vol_table[i < 0 ? 0 : (i > 127 ? 127 : i)];
        lamp *= g;
        ramp *= g;
    }
    auto scale = [](double a) {
        double s = a * 4096.0;
        return s >= MAX_AMP_VALUE ? MAX_AMP_VALUE : (s <= 0 ? 0 : static_cast<int32_t>(s));
    };
    vp->left_mix = scale(lamp);
    // For the other pannings right_mix keeps its old value, so readers must check panned before
    // using it.
    if (vp->panned == PANNED_MYSTERY) vp->right_mix = scale(ramp);
}

int update_signal(int v) {
    Voice *vp = &voice[v];
    if (vp->envelope_increment && update_envelope(v)) return 1;
    if (vp->tremolo_phase_increment) update_tremolo(v);
    apply_envelope_to_amp(v);
    return 0;
}

void mix_voice(int32_t *buf, int v, int32_t count) {
    Voice *vp = &voice[v];
    // The whole fade happens in this one call, squeezed into a shorter block if need be, and the
    // slot is free afterwards.
    if (vp->status == VOICE_DIE) {
        if (count > FADE_FRAMES) count = FADE_FRAMES;
        const int16_t *sp = resample_voice(v, &count);
        ramp_out(buf, vp, sp, count);
        vp->status = VOICE_FREE;
        return;
    }
    const int16_t *sp = resample_voice(v, &count);
    if (count <= 0) return;
    if (!vp->envelope_increment && !vp->tremolo_phase_increment) {
        add_frames(buf, vp, sp, count);
        return;
    }
    int stride = mono() ? 1 : 2;
    int32_t cc = vp->control_counter;
    // Counts frames left until the next gain update, carried across calls. With a ratio of 44 and
    // 100 frames from 0, the runs are 44, 44 and 12, leaving 32.
    if (!cc) {
        // The ratio must be above 0 by now, or the loop below would consume no frames.
        cc = control_ratio;
        if (update_signal(v)) return;
    }
    while (count) {
        if (cc < count) {
            add_frames(buf, vp, sp, cc);
            buf += stride * cc;
            sp += cc;
            count -= cc;
            cc = control_ratio;
            if (update_signal(v)) return;
        } else {
            add_frames(buf, vp, sp, count);
            vp->control_counter = cc - count;
            return;
        }
    }
}
