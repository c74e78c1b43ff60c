// Each run is counted ahead to the next loop point or the data end, so the
// inner loop tests no bound; positions are folded back into the loop after
// each run, so no read leaves the sample's points and guard points.
#include "lib_resample.h"

#include <cstdlib>

#include "core/interpolation.h"
#include "lib_engine.h"
#include "lib_instrum.h"
#include "lib_records.h"
#include "lib_tables.h"

namespace {
int16_t resample_buffer[AUDIO_BUFFER_SIZE];

// n points from ofs by incr; returns the next free slot.
int16_t *run(int16_t *dest, const int16_t *src, int32_t &ofs, int32_t incr, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        *dest++ = static_cast<int16_t>(interp_linear(src[ofs >> 12], src[(ofs >> 12) + 1], ofs & 0xFFF));
        ofs += incr;
    }
    return dest;
}

// Points of a run from ofs to limit, at most want.
int32_t run_length(int64_t distance, int32_t step, int32_t want) {
    if (distance < 0) return 0;
    int64_t i = distance / step + 1;
    return i < want ? static_cast<int32_t>(i) : want;
}

// A run longer than the vibrato counter stops where the increment is due.
bool cut_at_vibrato(int32_t *run_points, int32_t *counter) {
    if (*run_points > *counter) {
        *run_points = *counter;
        return true;
    }
    *counter -= *run_points;
    return false;
}

void voice_ended(int v) {
    voice[v].status = VOICE_FREE;
    ctl->note(&voice[v]);
}

int32_t into_loop(int32_t ofs, const Sample *sp) {
    int32_t ll = sp->loop_end - sp->loop_start;
    if (ofs >= sp->loop_end) ofs = sp->loop_start + (ofs - sp->loop_start) % ll;
    return ofs;
}

// A ping-pong position past either end, reflected back and kept inside.
// A forward position not past the loop start is still in the attack (a
// vibrato step may come before its first point): nothing turns there.
void reflect(int32_t &ofs, int32_t &incr, const Sample *sp) {
    if (ofs <= sp->loop_start && incr > 0) return;
    if (ofs >= sp->loop_end) {
        ofs = 2 * sp->loop_end - ofs;
        incr = -incr;
    } else if (ofs <= sp->loop_start) {
        ofs = 2 * sp->loop_start - ofs;
        incr = -incr;
    } else {
        return;
    }
    if (ofs < sp->loop_start) ofs = sp->loop_start;
    if (ofs > sp->loop_end) ofs = sp->loop_end;
}

int32_t update_vibrato(Voice *vp, bool negative) {
    if (++vp->vibrato_phase >= 64) vp->vibrato_phase = 0;
    int p = vp->vibrato_phase;
    int phase = p < 16 ? 15 - p : (p < 48 ? p - 16 : 79 - p);
    if (vp->vibrato_sample_increment[phase])
        return negative ? -vp->vibrato_sample_increment[phase] : vp->vibrato_sample_increment[phase];
    int64_t depth = int64_t{vp->sample->vibrato_depth} << 7;
    if (vp->vibrato_sweep) {
        vp->vibrato_sweep_position += vp->vibrato_sweep;
        if (vp->vibrato_sweep_position >= 65536)
            vp->vibrato_sweep = 0;
        else
            depth = (depth * vp->vibrato_sweep_position) >> 16;
    }
    double a = static_cast<double>(vp->sample->sample_rate) * vp->frequency /
               (static_cast<double>(vp->sample->root_freq) * play_mode->rate) * 4096.0;
    int32_t d = static_cast<int32_t>(lib_sine(p * 16) * static_cast<double>(depth));
    int32_t m = std::abs(d);
    if (d >= 0)
        a *= bend_factor(m);
    else
        a /= bend_factor(m);
    int32_t inc = a >= 2147483647.0 ? INT32_MAX : (a < 1.0 ? 1 : static_cast<int32_t>(a));
    if (!vp->vibrato_sweep) vp->vibrato_sample_increment[phase] = inc;
    return negative ? -inc : inc;
}

const int16_t *rs_plain(int v, int32_t *countptr) {
    Voice *vp = &voice[v];
    const Sample *sp = vp->sample;
    int32_t ofs = vp->sample_offset, incr = std::abs(vp->sample_increment), count = *countptr;
    int16_t *dest = resample_buffer;
    if (vp->vibrato_control_ratio) {
        int32_t cc = vp->vibrato_control_counter, n = 0;
        while (n < count) {
            if (!cc) {
                cc = vp->vibrato_control_ratio;
                incr = update_vibrato(vp, false);
            } else {
                cc--;
            }
            dest = run(dest, sp->data, ofs, incr, 1);
            n++;
            if (ofs >= sp->data_length) {
                voice_ended(v);
                *countptr = n - 1;
                return resample_buffer;
            }
        }
        vp->vibrato_control_counter = cc;
    } else {
        int32_t i = run_length(int64_t{sp->data_length} - ofs, incr, count);
        run(dest, sp->data, ofs, incr, i);
        if (ofs >= sp->data_length) {
            voice_ended(v);
            *countptr = i > 0 ? i - 1 : 0;
            return resample_buffer;
        }
        *countptr = i;
    }
    vp->sample_offset = ofs;
    vp->sample_increment = incr;
    return resample_buffer;
}

// Forward loops fold the position back into the loop before each run;
// ping-pong loops reflect it at either end and turn the increment round.
const int16_t *rs_looping(Voice *vp, int32_t count, bool pingpong) {
    const Sample *sp = vp->sample;
    int32_t ofs = vp->sample_offset, incr = vp->sample_increment;
    int32_t cc = vp->vibrato_control_counter;
    bool vib = vp->vibrato_control_ratio != 0;
    int16_t *dest = resample_buffer;
    // A ping-pong attack before the loop plays forward once.
    if (pingpong && incr > 0 && ofs < sp->loop_start) {
        int32_t i = run_length(int64_t{sp->loop_start} - ofs, incr, count);
        if (vib) {
            if (i > cc) i = cc;
            cc -= i;
        }
        dest = run(dest, sp->data, ofs, incr, i);
        count -= i;
    }
    while (count) {
        if (!pingpong) ofs = into_loop(ofs, sp);
        int32_t i = incr > 0 ? run_length(int64_t{sp->loop_end} - ofs, incr, count)
                             : run_length(int64_t{ofs} - sp->loop_start, -incr, count);
        bool recompute = vib && cut_at_vibrato(&i, &cc);
        dest = run(dest, sp->data, ofs, incr, i);
        count -= i;
        if (recompute) {
            cc = vp->vibrato_control_ratio;
            incr = update_vibrato(vp, pingpong && incr < 0);
        }
        if (pingpong) reflect(ofs, incr, sp);
    }
    vp->vibrato_control_counter = cc;
    vp->sample_offset = ofs;
    vp->sample_increment = incr;
    return resample_buffer;
}
}  // namespace

int32_t voice_increment(int v, double frequency) {
    const Sample *sp = voice[v].sample;
    double a = static_cast<double>(sp->sample_rate) * frequency /
               (static_cast<double>(sp->root_freq) * play_mode->rate) * 4096.0;
    return a >= 2147483647.0 ? INT32_MAX : (a < 1.0 ? 1 : static_cast<int32_t>(a));
}

const int16_t *resample_voice(int v, int32_t *count) {
    Voice *vp = &voice[v];
    const Sample *sp = vp->sample;
    if (*count > AUDIO_BUFFER_SIZE) *count = AUDIO_BUFFER_SIZE;
    if (sp->sample_rate == 0) {
        int32_t ofs = vp->sample_offset >> 12;
        int32_t left = (sp->data_length >> 12) - ofs;
        if (left < 0) left = 0;
        if (*count >= left) {
            voice_ended(v);
            *count = left;
        } else {
            vp->sample_offset += *count << 12;
        }
        return sp->data + ofs;
    }
    bool loops = (sp->modes & MODES_LOOPING) && sp->loop_end > sp->loop_start &&
                 ((sp->modes & MODES_ENVELOPE) || vp->status == VOICE_ON || vp->status == VOICE_SUSTAINED);
    if (!loops) return rs_plain(v, count);
    return rs_looping(vp, *count, sp->modes & MODES_PINGPONG);
}
