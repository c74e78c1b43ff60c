// The resampler: for each voice and stretch of output it finds the boundary
// that comes first (data end, loop end, loop start, vibrato or portamento
// step, the stretch's end), then hands the run between boundaries to the
// build's interpolation loop (resample_run).  Positions are 64-bit inside a
// call so no step can overflow; the voice keeps them as 1/4096 points.
#include "player/synth/resample.h"

#include <cstdlib>

#include "player/synth/resample_run.h"
#include "player/common/tables.h"

// Shared by all voices: a later resample_voice call overwrites it, so a voice's samples must be
// mixed before the next voice is resampled.
int16 resample_buffer[AUDIO_BUFFER_SIZE];
// Where the next piece goes in resample_buffer. porta_resample_voice moves it so that its pieces
// join, and sets it back to 0 for the next voice.
int32 resample_buffer_offset = 0;
int32 reduce_quality_flag = 0;
int32 no_4point_interpolation = 0;

void resample_reset(void) {
    resample_buffer_offset = 0;
    reduce_quality_flag = 0;
    no_4point_interpolation = 0;
}

// Bounds the size of a step and keeps its direction; 0 counts as forward. The run lengths below
// are found by dividing by the step, so steps pass through here before use.
int32 clamp_increment(int64 inc) {
    int64 m = inc < 0 ? -inc : inc;
    if (m < MIN_SAMPLE_INCREMENT) m = MIN_SAMPLE_INCREMENT;
    if (m > MAX_SAMPLE_INCREMENT) m = MAX_SAMPLE_INCREMENT;
    return static_cast<int32>(inc < 0 ? -m : m);
}

int32 compute_increment(const Voice *vp, double factor) {
    const Sample *sp = vp->sample;
    double den = static_cast<double>(output_rate()) * (sp->root_freq > 0 ? sp->root_freq : 1);
    // Data at 22050 played at its root pitch on a 44100 output gives 0.5 * 4096 = 2048, half a
    // point per frame; a factor of 2 makes it 4096.
    double a = static_cast<double>(vp->frequency) * sp->sample_rate / den * 4096.0 * factor + 0.5;
    // Bounded before the cast, since a double beyond the int64 range has no defined conversion;
    // the negated test also catches NaN.
    if (!(a < MAX_SAMPLE_INCREMENT)) a = MAX_SAMPLE_INCREMENT;
    return clamp_increment(static_cast<int64>(a));
}

namespace {

inline int16 *out_ptr() { return resample_buffer + resample_buffer_offset; }

inline bool linear_only() { return reduce_quality_flag != 0; }

// Plain run: up to count samples toward the end of the data.  Returns the
// samples handed back; sets ended when the data ran out (the voice is then
// freed by the caller).
int32 plain_run(Voice *vp, int16 *out, int32 count, int32 inc, bool *ended) {
    const Sample *sp = vp->sample;
    int64 ofs = vp->sample_offset, le = sp->data_length;
    *ended = false;
    if (ofs >= le) {
        *ended = true;
        return 0;
    }
    // The number of steps that just carries the position past the end. With 10000 left and a step
    // of 4096 it is 3: the samples lie at 0, 4096 and 8192, the position ends at 12288, and two
    // samples are handed back.
    int64 i = (le - ofs) / inc + 1;
    if (i > count) i = count;
    ofs = resample_run(sp->data, ofs, inc, static_cast<int32>(i), out, 0, le, linear_only());
    if (ofs >= le) {
        *ended = true;
        i--;  // the last sample made is not mixed
    }
    vp->sample_offset = static_cast<int32>(ofs < le ? ofs : le);
    return static_cast<int32>(i);
}

int32 rs_plain_c(int v, int32 *countptr) {
    Voice *vp = &voice[v];
    const Sample *sp = vp->sample;
    // A cached voice at one point per frame needs no interpolation, so whole points are copied and
    // the fraction of the position is dropped.
    int32 p = vp->sample_offset >> 12, end = sp->data_length >> 12;
    int32 n = end - p;
    if (n < 0) n = 0;
    if (n > *countptr) n = *countptr;
    for (int32 k = 0; k < n; k++) out_ptr()[k] = sp->data[p + k];
    vp->sample_offset = (p + n) << 12;
    if (p + n >= end) end_voice(vp);
    *countptr = n;
    return n;
}

int32 rs_loop_c(Voice *vp, int32 count) {
    const Sample *sp = vp->sample;
    int32 ls = sp->loop_start >> 12, le = sp->loop_end >> 12, ll = le - ls;
    int32 p = vp->sample_offset >> 12;
    int16 *out = out_ptr();
    int32 left = count;
    while (left > 0) {
        // The loop end is the same place as the loop start: with a loop of 100 to 150, 150 goes to
        // 100 and 163 to 113. An empty loop would divide by zero here.
        if (p >= le) p = ls + (p - ls) % ll;
        int32 n = le - p;
        if (n > left) n = left;
        for (int32 k = 0; k < n; k++) out[k] = sp->data[p + k];
        out += n;
        p += n;
        left -= n;
    }
    vp->sample_offset = p << 12;
    return count;
}

void rs_plain(int v, int32 *countptr) {
    Voice *vp = &voice[v];
    int32 inc = clamp_increment(vp->sample_increment);
    // bidir_body leaves a negative step behind while it runs backward. A ping-pong voice without
    // an envelope turns plain on release, and must then run forward to the end.
    if (inc < 0) inc = -inc;
    if (vp->cache && inc == 4096) {
        rs_plain_c(v, countptr);
        return;
    }
    bool ended;
    *countptr = plain_run(vp, out_ptr(), *countptr, inc, &ended);
    if (ended) end_voice(vp);
}

// Forward position wrap: the first position below the loop end reached by
// stepping back whole loop lengths.
inline int64 wrap_forward(int64 ofs, int64 ls, int64 le) { return ofs >= le ? ls + (ofs - ls) % (le - ls) : ofs; }

void rs_loop(Voice *vp, int32 count) {
    const Sample *sp = vp->sample;
    int32 inc = clamp_increment(vp->sample_increment);
    if (inc < 0) inc = -inc;
    int64 ls = sp->loop_start, le = sp->loop_end, ofs = vp->sample_offset;
    if (vp->cache && inc == 4096) {
        rs_loop_c(vp, count);
        return;
    }
    int16 *out = out_ptr();
    while (count > 0) {
        ofs = wrap_forward(ofs, ls, le);
        int64 i = (le - ofs) / inc + 1;
        if (i > count) i = count;
        ofs = resample_run(sp->data, ofs, inc, static_cast<int32>(i), out, ls, le, linear_only());
        out += i;
        count -= static_cast<int32>(i);
    }
    vp->sample_offset = static_cast<int32>(wrap_forward(ofs, ls, le));
}

// Brings a ping-pong position back inside [ls, le], reflecting at the ends
// (more than once when a step is longer than the loop).
inline void fold_bidir(int64 *ofs, int32 *inc, int64 ls, int64 le) {
    int64 ll = le - ls, period = 2 * ll;
    // Far positions drop whole round trips first. With a loop of 0 to 100, 350 becomes 150, then
    // reflects once at 100 to 50 with the direction turned, where a walk back and forth would also
    // end.
    if (*ofs > le + period || *ofs < ls - period) {
        int64 r = (*ofs - ls) % period;
        if (r < 0) r += period;
        *ofs = ls + r;  // whole periods keep the direction
    }
    while (*ofs > le || *ofs < ls) {
        *ofs = *ofs > le ? 2 * le - *ofs : 2 * ls - *ofs;
        *inc = -*inc;
    }
}

// A position on or past an end turns there, then folds inside the loop.
// A forward position still before the loop start is in the attack: it has
// not reached the loop yet, so nothing turns.
inline void turn_at_ends(int64 *ofs, int32 *inc, int64 ls, int64 le) {
    if (*ofs <= ls && *inc > 0) return;
    if (*ofs >= le) {
        *ofs = 2 * le - *ofs;
        *inc = -*inc;
    } else if (*ofs <= ls && *inc < 0) {
        *ofs = 2 * ls - *ofs;
        *inc = -*inc;
    }
    fold_bidir(ofs, inc, ls, le);
}

template <bool Vib>
void bidir_body(Voice *vp, int32 count) {
    const Sample *sp = vp->sample;
    int64 ls = sp->loop_start, le = sp->loop_end, ofs = vp->sample_offset;
    // The sign of the stored step is the direction of play and carries over between calls.
    int32 inc = clamp_increment(vp->sample_increment);
    int32 cc = vp->vibrato_control_counter;
    int16 *out = out_ptr();
    // Attack part before the loop, always forward.
    if (ofs <= ls && inc > 0) {
        while (count > 0 && ofs <= ls) {
            if constexpr (Vib) {
                if (cc == 0) {
                    cc = vp->vibrato_control_ratio;
                    inc = clamp_increment(update_vibrato(vp, 0));
                }
            }
            int64 i = (ls - ofs) / inc + 1;
            if (i > count) i = count;
            if constexpr (Vib) {
                if (cc < i) i = cc;
                cc -= static_cast<int32>(i);
            }
            ofs = resample_run(sp->data, ofs, inc, static_cast<int32>(i), out, ls, le, linear_only());
            out += i;
            count -= static_cast<int32>(i);
        }
    }
    while (count > 0) {
        // The turn comes before the vibrato update, so update_vibrato is told the new direction.
        turn_at_ends(&ofs, &inc, ls, le);
        if constexpr (Vib) {
            if (cc == 0) {
                cc = vp->vibrato_control_ratio;
                int32 ni = update_vibrato(vp, inc < 0);
                inc = clamp_increment(ni);
            }
        }
        // Backward, both the distance and the step are negative, so the quotient is positive: from
        // 300 to 100 by -64 gives 3 + 1 = 4 steps, ending at 44.
        int64 i = inc > 0 ? (le - ofs) / inc + 1 : (ls - ofs) / inc + 1;
        if (i > count) i = count;
        if (i < 1) i = 1;
        if constexpr (Vib) {
            if (cc < i) i = cc;
            cc -= static_cast<int32>(i);
        }
        ofs = resample_run(sp->data, ofs, inc, static_cast<int32>(i), out, ls, le, linear_only());
        out += i;
        count -= static_cast<int32>(i);
    }
    turn_at_ends(&ofs, &inc, ls, le);
    vp->sample_offset = static_cast<int32>(ofs);
    vp->sample_increment = inc;
    if constexpr (Vib) vp->vibrato_control_counter = cc;
}

void rs_bidir(Voice *vp, int32 count) { bidir_body<false>(vp, count); }

void rs_vib_plain(int v, int32 *countptr) {
    Voice *vp = &voice[v];
    int32 inc = clamp_increment(vp->sample_increment);
    if (inc < 0) inc = -inc;
    int32 cc = vp->vibrato_control_counter, left = *countptr, made = 0;
    bool ended = false;
    while (left > 0 && !ended) {
        int32 n;
        if (cc == 0) {
            // An update comes every ratio + 1 samples: the sample that finds
            // the counter at 0 reloads it and is made with the new step.
            cc = vp->vibrato_control_ratio;
            inc = clamp_increment(update_vibrato(vp, 0));
            if (inc < 0) inc = -inc;
            n = 1;
        } else {
            n = cc < left ? cc : left;
            cc -= n;
        }
        int32 got = plain_run(vp, out_ptr() + made, n, inc, &ended);
        made += got;
        left -= n;
    }
    vp->vibrato_control_counter = cc;
    vp->sample_increment = inc;
    *countptr = made;
    if (ended) end_voice(vp);
}

void rs_vib_loop(Voice *vp, int32 count) {
    const Sample *sp = vp->sample;
    int32 inc = clamp_increment(vp->sample_increment);
    if (inc < 0) inc = -inc;
    int64 ls = sp->loop_start, le = sp->loop_end, ofs = vp->sample_offset;
    int32 cc = vp->vibrato_control_counter;
    int16 *out = out_ptr();
    while (count > 0) {
        if (cc == 0) {
            cc = vp->vibrato_control_ratio;
            inc = clamp_increment(update_vibrato(vp, 0));
            if (inc < 0) inc = -inc;
        }
        ofs = wrap_forward(ofs, ls, le);
        int64 i = (le - ofs) / inc + 1;
        if (i > count) i = count;
        // Here the sample that triggers an update is counted too, so updates come every ratio
        // samples, not ratio + 1 as in rs_vib_plain.
        if (cc < i) i = cc;
        cc -= static_cast<int32>(i);
        ofs = resample_run(sp->data, ofs, inc, static_cast<int32>(i), out, ls, le, linear_only());
        out += i;
        count -= static_cast<int32>(i);
    }
    vp->vibrato_control_counter = cc;
    vp->sample_increment = inc;
    vp->sample_offset = static_cast<int32>(wrap_forward(ofs, ls, le));
}

void rs_vib_bidir(Voice *vp, int32 count) { bidir_body<true>(vp, count); }

void normal_resample_voice(int v, int32 *countptr, int mode) {
    Voice *vp = &voice[v];
    if (mode == MODE_LOOP) rs_loop(vp, *countptr);
    else if (mode == MODE_BIDIR) rs_bidir(vp, *countptr);
    else rs_plain(v, countptr);
}

void vib_resample_voice(int v, int32 *countptr, int mode) {
    Voice *vp = &voice[v];
    // The copy loops for cached voices rely on a fixed step of one point, which vibrato breaks.
    // Clearing the cache here keeps them off even if the vibrato stops later.
    vp->cache = nullptr;
    // A ratio of 0 would leave the counter at 0 and cut the runs in rs_vib_loop and bidir_body to
    // nothing, so their loops would not end.
    if (vp->vibrato_control_ratio < 1) vp->vibrato_control_ratio = 1;
    if (mode == MODE_LOOP) rs_vib_loop(vp, *countptr);
    else if (mode == MODE_BIDIR) rs_vib_bidir(vp, *countptr);
    else rs_vib_plain(v, countptr);
}

void porta_resample_voice(int v, int32 *countptr, int mode) {
    Voice *vp = &voice[v];
    int32 n = *countptr, cc = vp->porta_control_counter, made = 0;
    vp->cache = nullptr;
    while (made < n) {
        // With a ratio of 50, a counter of 0 and 120 frames, the pieces are 50, 50 and 20, and 30
        // is stored. A 0 from rs_update_porta means the glide has arrived, and the rest is made in
        // one piece.
        if (cc == 0 && (cc = rs_update_porta(v)) == 0) {
            int32 rest = n - made;
            if (vp->vibrato_control_ratio) vib_resample_voice(v, &rest, mode);
            else normal_resample_voice(v, &rest, mode);
            made += rest;
            break;
        }
        int32 run = n - made < cc ? n - made : cc;
        int32 got = run;
        if (vp->vibrato_control_ratio) vib_resample_voice(v, &got, mode);
        else normal_resample_voice(v, &got, mode);
        resample_buffer_offset += got;
        made += got;
        cc -= run;
        if (mode == MODE_PLAIN && vp->status == VOICE_FREE) break;
    }
    *countptr = made;
    resample_buffer_offset = 0;
    vp->porta_control_counter = cc;
}

}  // namespace

// Folds 64 phases onto 32 slots by mirroring, so a full cycle needs 32 stored steps: phases 15 and
// 16 share slot 0, and phases 0 and 31 share slot 15.
int vib_phase_to_inc_ptr(int phase) {
    if (phase < 16) return 15 - phase;
    if (phase < 48) return phase - 16;
    return 79 - phase;
}

int32 update_vibrato(Voice *vp, int sign) {
    // The voice keeps its current step until the delay has run out: a delay of 100 with a ratio of
    // 40 goes to 60, 20 and -20, and the third update begins the vibrato.
    if (vp->vibrato_delay > 0) {
        vp->vibrato_delay -= vp->vibrato_control_ratio;
        if (vp->vibrato_delay > 0) return sign ? -std::abs(vp->sample_increment) : std::abs(vp->sample_increment);
    }
    if (++vp->vibrato_phase >= 64) vp->vibrato_phase = 0;
    int phase = vib_phase_to_inc_ptr(vp->vibrato_phase);
    // Zero marks a slot not yet computed. A filled slot keeps the frequency and depth it was made
    // with, so a change of either shows once the table has been cleared.
    if (vp->vibrato_sample_increment[phase]) {
        int32 r = vp->vibrato_sample_increment[phase];
        return sign ? -r : r;
    }
    int64 depth = static_cast<int64>(vp->vibrato_depth > vp->modulation_wheel ? vp->vibrato_depth : vp->modulation_wheel) * 128;
    bool sweeping = false;
    if (vp->vibrato_sweep && !vp->modulation_wheel) {
        vp->vibrato_sweep_position += vp->vibrato_sweep;
        if (vp->vibrato_sweep_position >= (1 << 16)) {
            vp->vibrato_sweep = 0;
        } else {
            depth = (depth * vp->vibrato_sweep_position) >> 16;
            sweeping = true;
        }
    }
    int32 pb = static_cast<int32>(lookup_sine(vp->vibrato_phase * 16) * static_cast<double>(depth));
    int32 apb = pb < 0 ? -pb : pb;
    // The low 13 bits pick the fine factor in steps of 32, the bits above them the coarse one: a
    // bend of 10000 uses fine entry 56 and coarse entry 1.
    double bend = bend_fine[(apb >> 5) & 255] * bend_coarse[(apb >> 13) & 127];
    const Sample *sp = vp->sample;
    double den = static_cast<double>(output_rate()) * (sp->root_freq > 0 ? sp->root_freq : 1);
    double inc = static_cast<double>(vp->frequency) * sp->sample_rate / den * 4096.0;
    inc = pb >= 0 ? inc * bend : inc / bend;
    inc += 0.5;
    if (!(inc < MAX_SAMPLE_INCREMENT)) inc = MAX_SAMPLE_INCREMENT;
    int32 r = clamp_increment(static_cast<int64>(inc));
    // While the sweep grows the depth is still changing, so such a step is not kept.
    if (!sweeping) vp->vibrato_sample_increment[phase] = r;
    return sign ? -r : r;
}

int32 rs_update_porta(int v) {
    Voice *vp = &voice[v];
    // Moves porta_pb towards 0 by at most porta_dpb without passing it: with 3, -5 goes to -2 and
    // then 0, and 5 goes to 2 and then 0.
    int32 d = vp->porta_dpb;
    if (vp->porta_pb < 0) {
        if (d > -vp->porta_pb) d = -vp->porta_pb;
    } else {
        if (d > vp->porta_pb) d = -vp->porta_pb;
        else d = -d;
    }
    vp->porta_pb += d;
    // A ratio of 0 ends the glide: porta_resample_voice stops splitting, and later resample_voice
    // calls skip it.
    if (vp->porta_pb == 0) vp->porta_control_ratio = 0;
    portamento_pitch_update(v);
    return vp->porta_control_ratio;
}

int16 *resample_voice(int v, int32 *countptr) {
    Voice *vp = &voice[v];
    Sample *sp = vp->sample;
    if (sp->sample_rate == 0) {
        // Pre-resampled data plays as stored.
        int32 p = vp->sample_offset >> 12, a = (sp->data_length >> 12) - p;
        if (a < 0) a = 0;
        if (*countptr >= a) {
            end_voice(vp);
            *countptr = a;
        } else {
            vp->sample_offset += *countptr << 12;
        }
        // This points into the sample itself, not into resample_buffer, so the caller must not
        // write through it.
        return sp->data + p;
    }
    int mode;
    // Without an envelope, a released voice leaves the loop and plays the rest of its data once as
    // plain.
    if ((sp->modes & SMODE_LOOPING) && loop_fits(sp) &&
        ((sp->modes & SMODE_ENVELOPE) || (vp->status & (VOICE_ON | VOICE_SUSTAINED)))) {
        if (sp->modes & SMODE_PINGPONG) {
            vp->cache = nullptr;
            mode = MODE_BIDIR;
        } else {
            mode = MODE_LOOP;
        }
    } else {
        mode = MODE_PLAIN;
    }
    // Portamento comes first because it splits the stretch and itself calls the vibrato or normal
    // path for each piece.
    if (vp->porta_control_ratio) porta_resample_voice(v, countptr, mode);
    else if (vp->vibrato_control_ratio) vib_resample_voice(v, countptr, mode);
    else normal_resample_voice(v, countptr, mode);
    return resample_buffer;
}
