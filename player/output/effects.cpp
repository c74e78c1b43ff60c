// Output-stage effects on rendered 32-bit audio: the reverberation network
// (fed per channel while rendering, or by the whole signal), the left-right
// delay and error-feedback noise shaping for 8-bit linear output.  All state
// is global and runs on the program thread; the audio queue resets it when
// it is set up or flushed.
#include "player/output/effects.h"

#include <climits>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/saturate.h"
#include "core/simd_target.h"
#include "player/common/engine_options.h"

int effect_lr_mode = -1;
int effect_lr_delay_msec = 25;
int noise_sharp_type = 0;

namespace {

constexpr int32 EFFECT_BUFSIZE = 4096;  // samples of one stretch


// --- Reverb state ---
// The delay lines of the two halves, interleaved (left, right) per position
// so that one frame of both halves reads and writes one pair.
int32 ring0[2 * 344], ring1[2 * 684], ring2[2 * 2868], ring3[2 * 1368];
int32 rpt0, rpt1, rpt2, rpt3, def_rpt0, def_rpt1, def_rpt2, def_rpt3;
int32 spt0, spt1, spt2, spt3;
// The mono network's filters, truncated every frame, and the right half's
// tap and ring1 value of the frame before, which the left half hears.
int32 HPFL, HPFR, LPFL, LPFR, EPFL, EPFR, ta, tb;
// The stereo network's filters keep their values as doubles, untruncated
// from one frame to the next: each is then a first-order recursion over
// inputs the rings already hold, and a group of frames is computed from the
// state before it in a few steps instead of one chain of truncations.  Only
// what goes into a ring or out to the audio is truncated.  Lane 0 is the
// left half, lane 1 the right.
struct Filters {
    double lpf[2], hpf[2], epf[2];
};
Filters filters;
// The low-pass's inputs over the stretch being run (a stretch is never
// longer than ring0), kept in case the stretch must be run again with the
// low-pass held; see hold_low_pass.
double lpf_inputs[sizeof ring0 / sizeof ring0[0]];
int32 effect_buffer[EFFECT_BUFSIZE], direct_buffer[EFFECT_BUFSIZE];
// How many samples of the send buffers hold this block's sends.  Beyond it
// they hold what the network has already read: the block's first send
// writes over it, so the network need not clear what it reads.
int32 sends_held = 0;
// Every bit set in what the sends have written since the network last read
// them, so that the network need not look for silence itself.
int32 sends_any = 0;

// Set while every delay line and filter state is zero: silence in then
// gives silence from the network, and only the dry part is left to do.
bool network_quiet = true;

// --- Delay state ---
int32 prev[EFFECT_BUFSIZE];
int32 frame_counter = 0, turn_counter = 0, rotate_state = 0;
double gain0 = 0, gain1 = 0, gain_step = 0;

// --- Noise shaping ---
int32 ns_z0[4], ns_z1[4];

int32 current_rate() { return output_rate(); }
bool mono_output() { return play_mode && (play_mode->encoding & ENC_MONO); }

void advance_positions() {
    if (++spt0 >= rpt0) spt0 = 0;
    if (++spt1 >= rpt1) spt1 = 0;
    if (++spt2 >= rpt2) spt2 = 0;
    if (++spt3 >= rpt3) spt3 = 0;
}

// One half of the network for one frame; gives its tap.  The left half
// negates what it feeds back, the right half does not; cross is the other
// half's tap that leaks into the low-pass.
struct Half {
    int lane;
    int32 *HPF, *LPF, *EPF;
};
const Half left_half = {0, &HPFL, &LPFL, &EPFL};
const Half right_half = {1, &HPFR, &LPFR, &EPFR};

int32 run_half(const Half &h, int32 x, int32 cross, double feed, bool negate, bool with_epf) {
    int32 &b0 = ring0[2 * spt0 + h.lane], &b1 = ring1[2 * spt1 + h.lane];
    int32 &b2 = ring2[2 * spt2 + h.lane], &b3 = ring3[2 * spt3 + h.lane];
    *h.LPF = saturate_int32(0.45 * *h.LPF + 0.55 * (static_cast<double>(tb) + b2) + 0.125 * cross);
    int32 tap = b3;
    int32 old0 = b0;
    b3 = old0;
    b0 = negate ? saturate_int32(-static_cast<int64>(*h.LPF)) : *h.LPF;
    int32 t = saturate_int32(0.5 * (static_cast<double>(x) + *h.HPF));
    *h.HPF = saturate_int32(static_cast<int64>(t) - x);
    b2 = saturate_int32(feed * (old0 - 0.12 * x));
    if (with_epf) *h.EPF = saturate_int32(0.4 * *h.EPF + 0.48 * tap);
    tb = b1;
    b1 = t;
    ta = tap;
    return tap;
}

void rotate_next_state(int32 rate) {
    frame_counter = 0;
    switch (rotate_state) {
    case 0: rotate_state = 2; turn_counter = rate; gain_step = 1.0 / rate; gain0 = 0; gain1 = 1; break;
    case 2: rotate_state = 3; gain_step = -1.0 / rate; gain0 = 1; gain1 = 0; break;
    case 3: rotate_state = 1; turn_counter = 10 * rate; break;
    case 1: rotate_state = 4; turn_counter = rate; gain_step = -1.0 / rate; gain0 = 1; gain1 = 0; break;
    case 4: rotate_state = 5; gain_step = 1.0 / rate; gain0 = 0; gain1 = 1; break;
    default: rotate_state = 0; turn_counter = 10 * rate; break;
    }
}

int32 crossfade(int32 dry, int32 delayed) {
    int32 y = saturate_int32(gain0 * dry + gain1 * delayed);
    gain0 += gain_step;
    gain1 -= gain_step;
    return y;
}

}  // namespace

// --- Reverb ----------------------------------------------------------------------------

void init_reverb(int32 output_rate) {
    int32 rate = output_rate < 4000 ? 4000 : (output_rate > 65000 ? 65000 : output_rate);
    rpt0 = def_rpt0 = static_cast<int32>(rate * 5.3 / 1000);
    rpt1 = def_rpt1 = static_cast<int32>(rate * 10.5 / 1000);
    rpt2 = def_rpt2 = static_cast<int32>(rate * 44.12 / 1000);
    rpt3 = def_rpt3 = static_cast<int32>(rate * 21.0 / 1000);
    spt0 = spt1 = spt2 = spt3 = 0;
    HPFL = HPFR = LPFL = LPFR = EPFL = EPFR = ta = tb = 0;
    filters = Filters{};
    memset(ring0, 0, sizeof ring0);
    memset(ring1, 0, sizeof ring1);
    memset(ring2, 0, sizeof ring2);
    memset(ring3, 0, sizeof ring3);
    memset(effect_buffer, 0, sizeof effect_buffer);
    memset(direct_buffer, 0, sizeof direct_buffer);
    sends_held = sends_any = 0;
    network_quiet = true;
}

// The network's values are sums of a few scaled int32s: finite, and well
// inside the int64 range, so a 64-bit truncation and an integer clamp give
// what the NaN-testing double clamp gives, without its branches.
static inline int32 clamp_finite(double v) { return saturate_int32(static_cast<int64>(v)); }

namespace {

#ifdef LARKSPIN_AVX2_KERNELS
// Eight samples a step: the sends four to a register, and the dry sums.
// Below the range the truncation gives INT32_MIN, which is the clamp's
// answer, so only the top is held.  A fresh send writes where the block's
// first send would add to zeros (f x + 0 truncates as f x does).
template <bool Fresh> LARKSPIN_AVX2 int32 sends_avx2(const int32 *buf, int32 count, double f) {
    const __m256d fv = _mm256_set1_pd(f), hi = _mm256_set1_pd(2147483647.0);
    __m128i any = _mm_setzero_si128();
    int32 i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        const __m128i halves[2] = {_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)};
        for (int h = 0; h < 2; h++) {
            __m128i *e = reinterpret_cast<__m128i *>(effect_buffer + i + 4 * h);
            __m256d y = _mm256_mul_pd(fv, _mm256_cvtepi32_pd(halves[h]));
            if (!Fresh) y = _mm256_add_pd(y, _mm256_cvtepi32_pd(_mm_loadu_si128(e)));
            const __m128i v = _mm256_cvttpd_epi32(_mm256_min_pd(y, hi));
            _mm_storeu_si128(e, v);
            any = _mm_or_si128(any, v);
        }
        __m256i *d = reinterpret_cast<__m256i *>(direct_buffer + i);
        _mm256_storeu_si256(d, Fresh ? x : saturating_add_x8(_mm256_loadu_si256(d), x));
    }
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    sends_any |= _mm_cvtsi128_si32(any);
    return i;
}
#endif

template <bool Fresh> void send_block(const int32 *buf, int32 count, double f) {
    int32 i = 0;
#ifdef LARKSPIN_AVX2_KERNELS
    if (cpu_has_avx2()) i = sends_avx2<Fresh>(buf, count, f);
#endif
    const int32 dry_done = i;
#ifdef __SSE2__
    // Four sends at a time; the double clamp is a min here, as above.
    const __m128d fv = _mm_set1_pd(f), hi = _mm_set1_pd(2147483647.0);
    auto send = [&](__m128i x, __m128i e) {
        __m128d y = _mm_mul_pd(fv, _mm_cvtepi32_pd(x));
        if (!Fresh) y = _mm_add_pd(y, _mm_cvtepi32_pd(e));
        return _mm_cvttpd_epi32(_mm_min_pd(y, hi));
    };
    __m128i any = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        const __m128i e = Fresh ? x : _mm_loadu_si128(reinterpret_cast<const __m128i *>(effect_buffer + i));
        const __m128i y = _mm_unpacklo_epi64(send(x, e), send(_mm_srli_si128(x, 8), _mm_srli_si128(e, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(effect_buffer + i), y);
        any = _mm_or_si128(any, y);
    }
    any = _mm_or_si128(any, _mm_srli_si128(any, 8));
    any = _mm_or_si128(any, _mm_srli_si128(any, 4));
    sends_any |= _mm_cvtsi128_si32(any);
    for (int32 j = dry_done; j + 4 <= i; j += 4) {
        __m128i *d = reinterpret_cast<__m128i *>(direct_buffer + j);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + j));
        _mm_storeu_si128(d, Fresh ? x : saturating_add_x4(_mm_loadu_si128(d), x));
    }
#endif
    for (; i < count; i++) {
        direct_buffer[i] = Fresh ? buf[i] : saturating_add(direct_buffer[i], buf[i]);
        effect_buffer[i] = clamp_finite(f * buf[i] + (Fresh ? 0 : effect_buffer[i]));
        sends_any |= effect_buffer[i];
    }
}

void clear_sends(int32 from, int32 to) {
    if (from >= to) return;
    std::memset(effect_buffer + from, 0, sizeof(int32) * (to - from));
    std::memset(direct_buffer + from, 0, sizeof(int32) * (to - from));
}

}  // namespace

void set_ch_reverb(int32 *buf, int32 count, int32 level) {
    if (count > EFFECT_BUFSIZE) count = EFFECT_BUFSIZE;
    if (count <= 0) return;
    const double f = level * 0.55 / 127;
    if (sends_held == 0) {
        send_block<true>(buf, count, f);
    } else {
        clear_sends(sends_held, count);
        send_block<false>(buf, count, f);
    }
    sends_held = std::max(sends_held, count);
}

namespace {

// Each filter is a recursion y' = a y + u.  Over the frames j = 1..4 of a
// group, from the state y0 before it:
//   q1 = u1 + a*0, qj = uj + a*u(j-1), p3 = q3 + a^2*q1, p4 = q4 + a^2*q2;
//   y1 = a*y0 + q1, y2 = a^2*y0 + q2, y3 = a^3*y0 + p3, y4 = a^4*y0 + p4,
// so the state crosses a group in one multiply and one add.  Every variant
// does these operations in this order on each lane, and none fuses a
// multiply with an add (none of the targets has one), so the bytes never
// depend on the processor.  A last group of fewer frames stops early.
struct Pole {
    double a, a2, a3, a4;
};
constexpr Pole pole(double a) { return {a, a * a, a * a * a, (a * a) * (a * a)}; }
constexpr Pole LPF = pole(0.45), HPF = pole(0.5), EPF = pole(0.4);

// Frames [0, r) of one group (r <= 4), a lane at a time: the tail of every
// stretch, and the whole network where there is no SSE2.  xa and xb carry
// the right half's tap and ring1 value of the frame before.  Like the
// vector variants it keeps the low-pass's inputs in lin and gives the
// largest magnitude of its values.
double group_scalar(int32 *out, const int32 *e, const int32 *dir, int32 *r0, int32 *r1, int32 *r2, int32 *r3, int r,
                    int32 &xa, int32 &xb, double *lin) {
    // Every ring slot of the group is read before any is written.
    int32 b0[4][2], b1[4][2], b2[4][2], b3[4][2];
    for (int j = 0; j < r; j++)
        for (int h = 0; h < 2; h++) {
            b0[j][h] = r0[2 * j + h], b1[j][h] = r1[2 * j + h], b2[j][h] = r2[2 * j + h], b3[j][h] = r3[2 * j + h];
        }
    auto held = [](double v) { return saturate_int32(static_cast<int64>(v)); };
    // One recursion's frames: u holds its inputs and becomes its values.
    auto run = [r](const Pole &p, double y0, double *u) {
        double q[4];
        for (int j = 0; j < r; j++) q[j] = u[j] + p.a * (j ? u[j - 1] : 0.0);
        const double pw[4] = {p.a, p.a2, p.a3, p.a4};
        for (int j = 0; j < r; j++) u[j] = pw[j] * y0 + (j < 2 ? q[j] : q[j] + p.a2 * q[j - 2]);
        return u[r - 1];
    };
    double reach = 0;
    for (int h = 0; h < 2; h++) {
        double ul[4], uh[4], ue[4];
        for (int j = 0; j < r; j++) {
            // The left half hears the right half's frame before; the right half the left one's of this frame.
            const double cb = h == 0 ? (j ? b1[j - 1][1] : xb) : b1[j][0];
            const double ct = h == 0 ? (j ? b3[j - 1][1] : xa) : b3[j][0];
            ul[j] = 0.55 * (cb + b2[j][h]) + 0.125 * ct;
            uh[j] = -0.5 * e[2 * j + h];
            ue[j] = 0.48 * b3[j][h];
        }
        for (int j = 0; j < r; j++) lin[2 * j + h] = ul[j];
        filters.lpf[h] = run(LPF, filters.lpf[h], ul);
        for (int j = 0; j < r; j++) reach = std::max(reach, std::fabs(ul[j]));
        filters.hpf[h] = run(HPF, filters.hpf[h], uh);
        filters.epf[h] = run(EPF, filters.epf[h], ue);
        for (int j = 0; j < r; j++) {
            const double x = e[2 * j + h];
            r0[2 * j + h] = held(h == 0 ? -ul[j] : ul[j]);
            r1[2 * j + h] = held(uh[j] + x);
            r2[2 * j + h] = held(0.9 * (b0[j][h] - 0.12 * x));
            r3[2 * j + h] = b0[j][h];
            out[2 * j + h] = held(0.55 * dir[2 * j + h] + b3[j][h] + ue[j]);
        }
    }
    xb = b1[r - 1][1];
    xa = b3[r - 1][1];
    return reach;
}

#ifdef __SSE2__
inline __m128i load_pair(const int32 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store_pair(int32 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
inline __m128d load_pair_d(const int32 *p) { return _mm_cvtepi32_pd(load_pair(p)); }
// Truncated and held at the top of the range; below it the truncation
// itself gives INT32_MIN, the clamp's answer.
inline void store_held_pair(int32 *p, __m128d v) {
    store_pair(p, _mm_cvttpd_epi32(_mm_min_pd(v, _mm_set1_pd(2147483647.0))));
}
// One recursion over a group, both halves a register: u holds the four
// frames' inputs and becomes their values; y is the state.
inline void run_sse2(const Pole &p, __m128d &y, __m128d u[4]) {
    const __m128d a = _mm_set1_pd(p.a), a2 = _mm_set1_pd(p.a2);
    __m128d q[4];
    q[0] = _mm_add_pd(u[0], _mm_mul_pd(a, _mm_setzero_pd()));
    for (int j = 1; j < 4; j++) q[j] = _mm_add_pd(u[j], _mm_mul_pd(a, u[j - 1]));
    u[0] = _mm_add_pd(_mm_mul_pd(a, y), q[0]);
    u[1] = _mm_add_pd(_mm_mul_pd(a2, y), q[1]);
    u[2] = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(p.a3), y), _mm_add_pd(q[2], _mm_mul_pd(a2, q[0])));
    u[3] = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(p.a4), y), _mm_add_pd(q[3], _mm_mul_pd(a2, q[1])));
    y = u[3];
}

// Whole groups of four frames, one frame (both halves) a register.
double groups_sse2(int32 *out, const int32 *e, const int32 *dir, int32 *r0, int32 *r1, int32 *r2, int32 *r3,
                   int32 groups, int32 &xa, int32 &xb, double *lin) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    __m128d reach = _mm_setzero_pd();
    const __m128d k055 = _mm_set1_pd(0.55), k0125 = _mm_set1_pd(0.125), km05 = _mm_set1_pd(-0.5);
    const __m128d k048 = _mm_set1_pd(0.48), k09 = _mm_set1_pd(0.9), k012 = _mm_set1_pd(0.12);
    const __m128d negate_left = _mm_set_pd(0.0, -0.0);
    __m128d yl = _mm_loadu_pd(filters.lpf), yh = _mm_loadu_pd(filters.hpf), ye = _mm_loadu_pd(filters.epf);
    __m128d prev_b1 = _mm_cvtepi32_pd(_mm_setr_epi32(0, xb, 0, 0)), prev_tap = _mm_cvtepi32_pd(_mm_setr_epi32(0, xa, 0, 0));
    for (int32 g = 0; g < groups; g++) {
        const int32 k = 8 * g;
        // Every slot the group reads, before any is written.
        __m128d b1[4], tap[4], x[4], o0d[4], ul[4], uh[4], ue[4];
        __m128i o0[4];
        for (int j = 0; j < 4; j++) {
            const int32 o = k + 2 * j;
            b1[j] = load_pair_d(r1 + o), tap[j] = load_pair_d(r3 + o), x[j] = load_pair_d(e + o);
            o0[j] = load_pair(r0 + o), o0d[j] = _mm_cvtepi32_pd(o0[j]);
            const __m128d cb = _mm_shuffle_pd(j ? b1[j - 1] : prev_b1, b1[j], 1);
            const __m128d ct = _mm_shuffle_pd(j ? tap[j - 1] : prev_tap, tap[j], 1);
            ul[j] = _mm_add_pd(_mm_mul_pd(k055, _mm_add_pd(cb, load_pair_d(r2 + o))), _mm_mul_pd(k0125, ct));
            uh[j] = _mm_mul_pd(km05, x[j]);
            ue[j] = _mm_mul_pd(k048, tap[j]);
        }
        prev_b1 = b1[3], prev_tap = tap[3];
        for (int j = 0; j < 4; j++) _mm_storeu_pd(lin + k + 2 * j, ul[j]);
        run_sse2(LPF, yl, ul);
        for (int j = 0; j < 4; j++) reach = _mm_max_pd(reach, _mm_and_pd(ul[j], magnitude));
        run_sse2(HPF, yh, uh);
        run_sse2(EPF, ye, ue);
        for (int j = 0; j < 4; j++) {
            const int32 o = k + 2 * j;
            store_held_pair(r0 + o, _mm_xor_pd(ul[j], negate_left));
            store_held_pair(r1 + o, _mm_add_pd(uh[j], x[j]));
            store_held_pair(r2 + o, _mm_mul_pd(k09, _mm_sub_pd(o0d[j], _mm_mul_pd(k012, x[j]))));
            store_pair(r3 + o, o0[j]);
            store_held_pair(out + o, _mm_add_pd(_mm_add_pd(_mm_mul_pd(k055, load_pair_d(dir + o)), tap[j]), ue[j]));
        }
    }
    _mm_storeu_pd(filters.lpf, yl), _mm_storeu_pd(filters.hpf, yh), _mm_storeu_pd(filters.epf, ye);
    xb = _mm_cvtsi128_si32(_mm_srli_si128(_mm_cvttpd_epi32(prev_b1), 4));
    xa = _mm_cvtsi128_si32(_mm_srli_si128(_mm_cvttpd_epi32(prev_tap), 4));
    return _mm_cvtsd_f64(_mm_max_sd(reach, _mm_unpackhi_pd(reach, reach)));
}
#endif

#ifdef LARKSPIN_AVX2_KERNELS
LARKSPIN_AVX2 inline __attribute__((always_inline)) __m256d load4_avx2(const int32 *p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
LARKSPIN_AVX2 inline __attribute__((always_inline)) void store4_avx2(int32 *p, __m256d v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_cvttpd_epi32(_mm256_min_pd(v, _mm256_set1_pd(2147483647.0))));
}
// The dry signal alone, as the quiet path gives it, four samples a step.
LARKSPIN_AVX2 int32 dry_avx2(int32 *buf, int32 count) {
    const __m256d k055 = _mm256_set1_pd(0.55);
    int32 i = 0;
    for (; i + 4 <= count; i += 4) store4_avx2(buf + i, _mm256_mul_pd(k055, load4_avx2(direct_buffer + i)));
    return i;
}

// One recursion over a group held as (frames 1, 2) and (frames 3, 4): ua
// and ub hold the inputs and become the values; y is the state in both
// halves of its register.  (0, u1) and (u2, u3) are each frame's frame before.
LARKSPIN_AVX2 inline __attribute__((always_inline)) void run_avx2(const Pole &p, __m256d &y, __m256d &ua,
                                                                  __m256d &ub) {
    const __m256d a = _mm256_set1_pd(p.a), a2 = _mm256_set1_pd(p.a2);
    const __m256d qa = _mm256_add_pd(ua, _mm256_mul_pd(a, _mm256_permute2f128_pd(ua, ua, 0x08)));
    const __m256d qb = _mm256_add_pd(ub, _mm256_mul_pd(a, _mm256_permute2f128_pd(ua, ub, 0x21)));
    ua = _mm256_add_pd(_mm256_mul_pd(_mm256_setr_pd(p.a, p.a, p.a2, p.a2), y), qa);
    ub = _mm256_add_pd(_mm256_mul_pd(_mm256_setr_pd(p.a3, p.a3, p.a4, p.a4), y), _mm256_add_pd(qb, _mm256_mul_pd(a2, qa)));
    y = _mm256_permute2f128_pd(ub, ub, 0x11);
}

// The same groups two frames a register.
LARKSPIN_AVX2 double groups_avx2(int32 *out, const int32 *e, const int32 *dir, int32 *r0, int32 *r1, int32 *r2,
                                 int32 *r3, int32 groups, int32 &xa, int32 &xb, double *lin) {
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    __m256d reach = _mm256_setzero_pd();
    const __m256d k055 = _mm256_set1_pd(0.55), k0125 = _mm256_set1_pd(0.125), km05 = _mm256_set1_pd(-0.5);
    const __m256d k048 = _mm256_set1_pd(0.48), k09 = _mm256_set1_pd(0.9), k012 = _mm256_set1_pd(0.12);
    const __m256d negate_left = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
    __m256d yl = _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(filters.lpf));
    __m256d yh = _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(filters.hpf));
    __m256d ye = _mm256_broadcast_pd(reinterpret_cast<const __m128d *>(filters.epf));
    __m128i prev_b1 = _mm_setr_epi32(0, 0, 0, xb);
    __m256d prev_tap = _mm256_setr_pd(0, 0, 0, xa);
    for (int32 g = 0; g < groups; g++) {
        const int32 k = 8 * g;
        // Every slot the group reads, before any is written.
        const __m128i b1a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + k));
        const __m128i b1b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + k + 4));
        const __m128i tapa = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r3 + k));
        const __m128i tapb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r3 + k + 4));
        const __m128i o0a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + k));
        const __m128i o0b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + k + 4));
        const __m256d b2a = load4_avx2(r2 + k), b2b = load4_avx2(r2 + k + 4);
        const __m256d tda = _mm256_cvtepi32_pd(tapa), tdb = _mm256_cvtepi32_pd(tapb);
        // The low-pass.  Its cross values: the frame before's right for a
        // left lane, the same frame's left for a right one.
        {
            const __m256d cba = _mm256_cvtepi32_pd(_mm_alignr_epi8(b1a, prev_b1, 12));
            const __m256d cbb = _mm256_cvtepi32_pd(_mm_alignr_epi8(b1b, b1a, 12));
            const __m256d cta = _mm256_shuffle_pd(_mm256_permute2f128_pd(prev_tap, tda, 0x21), tda, 0x5);
            const __m256d ctb = _mm256_shuffle_pd(_mm256_permute2f128_pd(tda, tdb, 0x21), tdb, 0x5);
            __m256d ua = _mm256_add_pd(_mm256_mul_pd(k055, _mm256_add_pd(cba, b2a)), _mm256_mul_pd(k0125, cta));
            __m256d ub = _mm256_add_pd(_mm256_mul_pd(k055, _mm256_add_pd(cbb, b2b)), _mm256_mul_pd(k0125, ctb));
            _mm256_storeu_pd(lin + k, ua);
            _mm256_storeu_pd(lin + k + 4, ub);
            run_avx2(LPF, yl, ua, ub);
            reach = _mm256_max_pd(reach, _mm256_max_pd(_mm256_and_pd(ua, magnitude), _mm256_and_pd(ub, magnitude)));
            store4_avx2(r0 + k, _mm256_xor_pd(ua, negate_left));
            store4_avx2(r0 + k + 4, _mm256_xor_pd(ub, negate_left));
        }
        prev_b1 = b1b, prev_tap = tdb;
        // The high-pass, and what ring2 and ring3 keep.
        {
            const __m256d xa4 = load4_avx2(e + k), xb4 = load4_avx2(e + k + 4);
            __m256d ua = _mm256_mul_pd(km05, xa4), ub = _mm256_mul_pd(km05, xb4);
            run_avx2(HPF, yh, ua, ub);
            store4_avx2(r1 + k, _mm256_add_pd(ua, xa4));
            store4_avx2(r1 + k + 4, _mm256_add_pd(ub, xb4));
            store4_avx2(r2 + k, _mm256_mul_pd(k09, _mm256_sub_pd(_mm256_cvtepi32_pd(o0a), _mm256_mul_pd(k012, xa4))));
            store4_avx2(r2 + k + 4, _mm256_mul_pd(k09, _mm256_sub_pd(_mm256_cvtepi32_pd(o0b), _mm256_mul_pd(k012, xb4))));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r3 + k), o0a);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(r3 + k + 4), o0b);
        }
        // The echo filter and the output.
        {
            __m256d ua = _mm256_mul_pd(k048, tda), ub = _mm256_mul_pd(k048, tdb);
            run_avx2(EPF, ye, ua, ub);
            store4_avx2(out + k, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k055, load4_avx2(dir + k)), tda), ua));
            store4_avx2(out + k + 4, _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(k055, load4_avx2(dir + k + 4)), tdb), ub));
        }
    }
    _mm_storeu_pd(filters.lpf, _mm256_castpd256_pd128(yl));
    _mm_storeu_pd(filters.hpf, _mm256_castpd256_pd128(yh));
    _mm_storeu_pd(filters.epf, _mm256_castpd256_pd128(ye));
    xb = _mm_extract_epi32(prev_b1, 3);
    xa = static_cast<int32>(_mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_extractf128_pd(prev_tap, 1), _mm256_extractf128_pd(prev_tap, 1))));
    const __m128d halves = _mm_max_pd(_mm256_castpd256_pd128(reach), _mm256_extractf128_pd(reach, 1));
    return _mm_cvtsd_f64(_mm_max_sd(halves, _mm_unpackhi_pd(halves, halves)));
}
#endif

bool use_widest = true;

// Every delay line empty, both cross taps 0 and every filter below 1 in
// magnitude: from here silence in gives exactly silence out (each value
// stored or heard truncates to 0, and the filters only decay), so setting
// the filters to 0 changes nothing and lets the quiet path take over
// before they sink into the slow denormal range.
bool network_settled() {
    for (const double *v : {filters.lpf, filters.hpf, filters.epf})
        if (!(std::fabs(v[0]) < 1 && std::fabs(v[1]) < 1)) return false;
    if (ta | tb) return false;
    int32 any = 0;
    for (int32 v : ring0) any |= v;
    for (int32 v : ring1) any |= v;
    for (int32 v : ring2) any |= v;
    for (int32 v : ring3) any |= v;
    return any == 0;
}

// The exact network holds every filter value inside the int32 range as it
// keeps it.  The high-pass and the echo filter cannot pass that range by
// more than a unit (their inputs are a half and 0.48 of an int32), but the
// low-pass sums two ring values and a tap, and saturating sends drive it far
// past the bound, where an unheld value would take long to come back.  Its
// values of a stretch go only to ring0 and to its own state, so a stretch
// whose low-pass reached the bound is run again for the low-pass alone,
// frame by frame from the kept inputs, with every value held; the group
// form's rounding is far below a unit, so a stretch that stays under the
// bound needs no hold.  Scalar, so that the bytes never depend on the
// processor.
constexpr double HOLD_FROM = 2147483647.0;

__attribute__((noinline)) void hold_low_pass(int32 *r0, int32 n, const double before[2]) {
    for (int h = 0; h < 2; h++) {
        double y = before[h];
        for (int32 j = 0; j < n; j++) {
            const double v = LPF.a * y + lpf_inputs[2 * j + h];
            y = v > 2147483647.0 ? 2147483647.0 : (v < -2147483648.0 ? -2147483648.0 : v);
            r0[2 * j + h] = clamp_finite(h == 0 ? -y : y);
        }
        filters.lpf[h] = y;
    }
}

// Before the network is set up for a rate its rings are empty; they then
// act as rings of one slot, as the per-frame wrap test made them.
int32 ring_length(int32 r) { return r > 0 ? r : 1; }

int32 advance_ring(int32 pos, int64 frames, int32 len) { return static_cast<int32>((pos + frames) % len); }

// The stereo network over frames frames, in stretches that end at the ring
// wraps.  Within a stretch each ring slot is visited once, so everything a
// frame reads was written before the stretch began: that is what lets the
// filters run a group of frames at a time.
void run_stereo_network(int32 *buf, int32 frames) {
    const int32 len0 = ring_length(rpt0), len1 = ring_length(rpt1), len2 = ring_length(rpt2), len3 = ring_length(rpt3);
    int32 p0 = spt0, p1 = spt1, p2 = spt2, p3 = spt3;
    int32 *e = effect_buffer, *dir = direct_buffer;
#ifdef LARKSPIN_AVX2_KERNELS
    const bool avx2 = use_widest && cpu_has_avx2();
#endif
    while (frames > 0) {
        const int32 n = std::min({frames, len0 - p0, len1 - p1, len2 - p2, len3 - p3});
        int32 *r0 = ring0 + 2 * p0, *r1 = ring1 + 2 * p1, *r2 = ring2 + 2 * p2, *r3 = ring3 + 2 * p3;
        int32 done = 0;
        const double lpf_before[2] = {filters.lpf[0], filters.lpf[1]};
        double reach = 0;
#ifdef __SSE2__
        const int32 groups = n / 4;
#ifdef LARKSPIN_AVX2_KERNELS
        if (avx2)
            reach = groups_avx2(buf, e, dir, r0, r1, r2, r3, groups, ta, tb, lpf_inputs);
        else
#endif
            reach = groups_sse2(buf, e, dir, r0, r1, r2, r3, groups, ta, tb, lpf_inputs);
        done = 4 * groups;
#endif
        for (; done < n; done += 4) {
            const int32 o = 2 * done;
            reach = std::max(reach, group_scalar(buf + o, e + o, dir + o, r0 + o, r1 + o, r2 + o, r3 + o,
                                                 std::min(4, n - done), ta, tb, lpf_inputs + o));
        }
        if (reach >= HOLD_FROM) hold_low_pass(r0, n, lpf_before);
        buf += 2 * n, e += 2 * n, dir += 2 * n;
        p0 += n, p1 += n, p2 += n, p3 += n;
        frames -= n;
        if (p0 == len0) p0 = 0;
        if (p1 == len1) p1 = 0;
        if (p2 == len2) p2 = 0;
        if (p3 == len3) p3 = 0;
    }
    spt0 = p0, spt1 = p1, spt2 = p2, spt3 = p3;
}

}  // namespace

void reverb_widest_code(bool widest) { use_widest = widest; }
bool reverb_quiet(void) { return network_quiet; }

void do_ch_reverb(int32 *buf, int32 count) {
    if (count > EFFECT_BUFSIZE) count = EFFECT_BUFSIZE;
    const int32 frames = count / 2;
    if (frames <= 0) return;
    // What no send reached is silence; once read, the sends are used up,
    // unless a send reached past this call, whose rest waits in place.
    clear_sends(sends_held, frames * 2);
    sends_held = std::max(sends_held, frames * 2);
    auto used_up = [frames] {
        if (sends_held <= frames * 2) {
            sends_held = sends_any = 0;
        } else {
            clear_sends(0, frames * 2);
            sends_any = 0;
            for (int32 i = frames * 2; i < sends_held; i++) sends_any |= effect_buffer[i];
        }
    };
    int32 any_in = 0;
    if (sends_held <= frames * 2)
        any_in = sends_any;
    else
        for (int32 i = 0; i < frames * 2; i++) any_in |= effect_buffer[i];
    if (network_quiet && any_in == 0) {
        int32 i = 0;
#ifdef LARKSPIN_AVX2_KERNELS
        if (use_widest && cpu_has_avx2()) i = dry_avx2(buf, frames * 2);
#endif
#ifdef __SSE2__
        // The dry signal alone; the truncation gives INT32_MIN below the
        // range, so only the top is held.
        const __m128d k055 = _mm_set1_pd(0.55), hi = _mm_set1_pd(2147483647.0);
        for (; i + 2 <= frames * 2; i += 2)
            store_pair(buf + i, _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(k055, _mm_cvtepi32_pd(load_pair(direct_buffer + i))), hi)));
#endif
        for (; i < frames * 2; i++) buf[i] = clamp_finite(0.55 * direct_buffer[i]);
        used_up();
        spt0 = advance_ring(spt0, frames, ring_length(rpt0));
        spt1 = advance_ring(spt1, frames, ring_length(rpt1));
        spt2 = advance_ring(spt2, frames, ring_length(rpt2));
        spt3 = advance_ring(spt3, frames, ring_length(rpt3));
        return;
    }
    run_stereo_network(buf, frames);
    used_up();
    network_quiet = any_in == 0 && network_settled();
    if (network_quiet) filters = Filters{};
}

void do_mono_reverb(int32 *buf, int32 count) {
    network_quiet = false;
    for (int32 i = 0; i < count; i++) {
        int32 x = saturate_int32(0.7 * buf[i]);
        int32 ltap = run_half(left_half, x, ta, 0.7, true, false);
        int32 rtap = run_half(right_half, x, ltap, 0.7, false, true);
        buf[i] = saturate_int32(static_cast<int64>(x) + rtap + EPFR);
        advance_positions();
    }
}

void reverb_rc_event(int, int32) {}

// --- Left-right delay ------------------------------------------------------------------

// The delayed side reads D samples back through the history of the previous
// stretches, so the delay stays continuous whatever the stretch length.
void effect_left_right_delay(int32 *buf, int32 count) {
    if (!buf) {
        memset(prev, 0, sizeof prev);
        return;
    }
    if (mono_output() || effect_lr_mode < 0 || effect_lr_mode > 2 || count <= 0) return;
    const int32 rate = current_rate();
    int64 D = static_cast<int64>(static_cast<int64>(rate) * effect_lr_delay_msec / 1000) * 2;
    if (D <= 0) return;
    if (D > EFFECT_BUFSIZE) D = EFFECT_BUFSIZE;
    const int64 m = static_cast<int64>(count) * 2;
    // hist[j] is the sample D samples before buf[j]: the history, then the copy.
    static std::vector<int32> hist;
    hist.assign(prev + EFFECT_BUFSIZE - D, prev + EFFECT_BUFSIZE);
    hist.insert(hist.end(), buf, buf + m);
    if (effect_lr_mode < 2) {
        for (int64 j = effect_lr_mode; j < m; j += 2) buf[j] = hist[j];
    } else {
        if (turn_counter == 0) {
            turn_counter = 10 * rate;
            rotate_state = 0;
        }
        for (int64 j = 0; j < m; j += 2) {
            const int32 dl = hist[j], dr = hist[j + 1];
            switch (rotate_state) {
            case 0: buf[j] = dl; break;
            case 1: buf[j + 1] = dr; break;
            case 2: buf[j] = crossfade(buf[j], dl); break;
            case 3: buf[j + 1] = crossfade(buf[j + 1], dr); break;
            case 4: buf[j] = crossfade(buf[j], dl); buf[j + 1] = dr; break;
            default: buf[j + 1] = crossfade(buf[j + 1], dr); buf[j] = dl; break;
            }
            if (++frame_counter >= turn_counter) rotate_next_state(rate);
        }
    }
    // Keep the last D samples of the signal, at the end of prev.
    memcpy(prev + EFFECT_BUFSIZE - D, hist.data() + m, sizeof(int32) * D);
}

// --- Noise shaping -----------------------------------------------------------------------

void init_ns_tap(void) {
    memset(ns_z0, 0, sizeof ns_z0);
    memset(ns_z1, 0, sizeof ns_z1);
}

void ns_shaping8(int32 *buf, int32 count) {
    static const int32 coef[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {-2, 1, 0, 0}, {3, -3, 1, 0}, {-4, 6, -4, 1}};
    if (noise_sharp_type < 1 || noise_sharp_type > 4) return;
    const int32 *c = coef[noise_sharp_type];
    const bool mono = mono_output();
    const int64 n = mono ? count : static_cast<int64>(count) * 2;
    for (int64 i = 0; i < n; i++) {
        int32 *z = (mono || (i & 1) == 0) ? ns_z0 : ns_z1;
        int32 v = saturate_int32(static_cast<int64>(buf[i]) + static_cast<int64>(c[0]) * z[0] +
                          static_cast<int64>(c[1]) * z[1] + static_cast<int64>(c[2]) * z[2] +
                          static_cast<int64>(c[3]) * z[3]);
        int32 q = v >> 21;
        q = q < -128 ? -128 : (q > 127 ? 127 : q);
        buf[i] = q * (1 << 21);
        z[3] = z[2];
        z[2] = z[1];
        z[1] = z[0];
        z[0] = saturate_int32(static_cast<int64>(v) - static_cast<int64>(q) * (1 << 21));
    }
}

// --- The chain ---------------------------------------------------------------------------

void init_effect(void) {
    init_reverb(current_rate());
    effect_left_right_delay(nullptr, 0);
    init_ns_tap();
}

void do_effect(int32 *buf, int32 count) {
    if (count <= 0) return;
    if (opt_reverb_control) {
        if (mono_output()) {
            do_mono_reverb(buf, count);
        } else if (opt_reverb_control < 0) {
            // In stretches the send buffers can hold.
            for (int64 done = 0; done < static_cast<int64>(count) * 2; done += EFFECT_BUFSIZE) {
                int32 n = static_cast<int32>(std::min<int64>(EFFECT_BUFSIZE, static_cast<int64>(count) * 2 - done));
                set_ch_reverb(buf + done, n, -opt_reverb_control);
                do_ch_reverb(buf + done, n);
            }
        }
    }
    effect_left_right_delay(buf, count);
    if (play_mode && !(play_mode->encoding & (ENC_16BIT | ENC_ULAW | ENC_ALAW))) ns_shaping8(buf, count);
}
