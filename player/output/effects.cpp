// Output-stage effects on rendered 32-bit audio: the reverberation network
// (fed per channel while rendering, or by the whole signal), the left-right
// delay and error-feedback noise shaping for 8-bit linear output.  All state
// is global and runs on the program thread; the audio queue resets it when
// it is set up or flushed.
#include "player/output/effects.h"

#include <climits>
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
int32 HPFL, HPFR, LPFL, LPFR, EPFL, EPFR, ta, tb;
int32 effect_buffer[EFFECT_BUFSIZE], direct_buffer[EFFECT_BUFSIZE];

// Set while every delay line and filter state is exactly zero: silence in
// then gives silence from the network, and only the dry part is left to do.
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
    memset(ring0, 0, sizeof ring0);
    memset(ring1, 0, sizeof ring1);
    memset(ring2, 0, sizeof ring2);
    memset(ring3, 0, sizeof ring3);
    memset(effect_buffer, 0, sizeof effect_buffer);
    memset(direct_buffer, 0, sizeof direct_buffer);
    network_quiet = true;
}

// The network's values are sums of a few scaled int32s: finite, and well
// inside the int64 range, so a 64-bit truncation and an integer clamp give
// what the NaN-testing double clamp gives, without its branches.
static inline int32 clamp_finite(double v) { return saturate_int32(static_cast<int64>(v)); }

#ifdef LARKSPIN_AVX2_KERNELS
// Eight samples a step: the sends four to a register, and the dry sums.
// Below the range the truncation gives INT32_MIN, which is the clamp's
// answer, so only the top is held.
LARKSPIN_AVX2 static int32 sends_avx2(const int32 *buf, int32 count, double f) {
    const __m256d fv = _mm256_set1_pd(f), hi = _mm256_set1_pd(2147483647.0);
    int32 i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
        const __m128i halves[2] = {_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)};
        for (int h = 0; h < 2; h++) {
            __m128i *e = reinterpret_cast<__m128i *>(effect_buffer + i + 4 * h);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(fv, _mm256_cvtepi32_pd(halves[h])), _mm256_cvtepi32_pd(_mm_loadu_si128(e)));
            _mm_storeu_si128(e, _mm256_cvttpd_epi32(_mm256_min_pd(y, hi)));
        }
        __m256i *d = reinterpret_cast<__m256i *>(direct_buffer + i);
        _mm256_storeu_si256(d, saturating_add_x8(_mm256_loadu_si256(d), x));
    }
    return i;
}
#endif

void set_ch_reverb(int32 *buf, int32 count, int32 level) {
    if (count > EFFECT_BUFSIZE) count = EFFECT_BUFSIZE;
    const double f = level * 0.55 / 127;
    int32 i = 0;
#ifdef LARKSPIN_AVX2_KERNELS
    if (cpu_has_avx2()) i = sends_avx2(buf, count, f);
#endif
    const int32 dry_done = i;
#ifdef __SSE2__
    // Four sends at a time; the double clamp is a min here, as above.
    const __m128d fv = _mm_set1_pd(f), hi = _mm_set1_pd(2147483647.0);
    auto send = [&](__m128i x, __m128i e) {
        __m128d y = _mm_add_pd(_mm_mul_pd(fv, _mm_cvtepi32_pd(x)), _mm_cvtepi32_pd(e));
        return _mm_cvttpd_epi32(_mm_min_pd(y, hi));
    };
    for (; i + 4 <= count; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i *>(effect_buffer + i));
        const __m128i y = _mm_unpacklo_epi64(send(x, e), send(_mm_srli_si128(x, 8), _mm_srli_si128(e, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(effect_buffer + i), y);
    }
    for (int32 j = dry_done; j + 4 <= i; j += 4) {
        __m128i *d = reinterpret_cast<__m128i *>(direct_buffer + j);
        _mm_storeu_si128(d, saturating_add_x4(_mm_loadu_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + j))));
    }
#endif
    for (; i < count; i++) {
        direct_buffer[i] = saturating_add(direct_buffer[i], buf[i]);
        effect_buffer[i] = clamp_finite(f * buf[i] + effect_buffer[i]);
    }
}

namespace {

bool network_state_zero() {
    if (HPFL | HPFR | LPFL | LPFR | EPFL | EPFR | ta | tb) return false;
    int32 any = 0;
    for (int32 v : ring0) any |= v;
    for (int32 v : ring1) any |= v;
    for (int32 v : ring2) any |= v;
    for (int32 v : ring3) any |= v;
    return any == 0;
}

// Before the network is set up for a rate its rings are empty; they then
// act as rings of one slot, as the per-frame wrap test made them.
int32 ring_length(int32 r) { return r > 0 ? r : 1; }

int32 advance_ring(int32 pos, int64 frames, int32 len) { return static_cast<int32>((pos + frames) % len); }

#ifdef __SSE2__
// Both halves of n frames at once, left in the low lane and right in the
// high one.  Each lane does the scalar double arithmetic, so the bits are
// the same; values are truncated unclamped and clamped only when a lane
// leaves the int32 range, which keeps the clamp off the filters' chains.
inline __m128i to_int32_pair(__m128d v) {
    // Below the range the truncation gives INT32_MIN, the clamp's answer.
    if (__builtin_expect(_mm_movemask_pd(_mm_cmpge_pd(v, _mm_set1_pd(2147483648.0))) != 0, 0))
        v = _mm_min_pd(v, _mm_set1_pd(2147483647.0));
    return _mm_cvttpd_epi32(v);
}
// The same for a value off the filters' chains, without a branch: the
// truncation gives INT32_MIN for anything below the range, so only the top
// needs holding.
inline __m128i to_int32_pair_held(__m128d v) { return _mm_cvttpd_epi32(_mm_min_pd(v, _mm_set1_pd(2147483647.0))); }
inline __m128i load_pair(const int32 *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store_pair(int32 *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
inline __m128i make_pair(int32 lo, int32 hi) { return _mm_unpacklo_epi32(_mm_cvtsi32_si128(lo), _mm_cvtsi32_si128(hi)); }
// t - x held at the int32 range; in integers, as the wrap is rare (x is the
// double of xi).
inline __m128i sub_held(__m128i t, __m128i xi, __m128d x) {
    const __m128i d = _mm_sub_epi32(t, xi);
    const __m128i over = _mm_and_si128(_mm_xor_si128(t, xi), _mm_xor_si128(t, d));
    if (__builtin_expect((_mm_movemask_epi8(over) & 0x88) != 0, 0)) return to_int32_pair(_mm_sub_pd(_mm_cvtepi32_pd(t), x));
    return d;
}
// The high lane of a, then the low lane of b.
inline __m128d cross_pair(__m128d a, __m128d b) { return _mm_shuffle_pd(a, b, 1); }

// The filters' states and the cross taps are kept as doubles from one frame
// to the next, each converted once; every ring and buffer is indexed by the
// one frame counter.
void run_pairs(int32 *buf, int32 *e, int32 *dir, int32 n, int32 p0, int32 p1, int32 p2, int32 p3, int32 &hpfl,
               int32 &hpfr, int32 &lpfl, int32 &lpfr, int32 &epfl, int32 &epfr, int32 &xa, int32 &xb) {
    const __m128d k045 = _mm_set1_pd(0.45), k055 = _mm_set1_pd(0.55), k0125 = _mm_set1_pd(0.125);
    const __m128d k05 = _mm_set1_pd(0.5), k09 = _mm_set1_pd(0.9), k012 = _mm_set1_pd(0.12);
    const __m128d k04 = _mm_set1_pd(0.4), k048 = _mm_set1_pd(0.48), negate_left = _mm_set_pd(1.0, -1.0);
    __m128i hpf = make_pair(hpfl, hpfr), lpf = make_pair(lpfl, lpfr), epf = make_pair(epfl, epfr);
    __m128d lpf_d = _mm_cvtepi32_pd(lpf), epf_d = _mm_cvtepi32_pd(epf);
    // The taps the previous frame's right half left: (tap, b1) in the high lanes.
    __m128d prev_tap = _mm_cvtepi32_pd(make_pair(0, xa)), prev_b1 = _mm_cvtepi32_pd(make_pair(0, xb));
    int32 *r0 = ring0 + 2 * p0, *r1 = ring1 + 2 * p1, *r2 = ring2 + 2 * p2, *r3 = ring3 + 2 * p3;
    for (int32 j = 0; j < 2 * n; j += 2) {
        const __m128i xi = load_pair(e + j);
        const __m128d x = _mm_cvtepi32_pd(xi), d = _mm_cvtepi32_pd(load_pair(dir + j));
        const __m128i tap = load_pair(r3 + j), o0 = load_pair(r0 + j);
        const __m128d b1 = _mm_cvtepi32_pd(load_pair(r1 + j)), tapd = _mm_cvtepi32_pd(tap);
        const __m128d tb = cross_pair(prev_b1, b1), cross = cross_pair(prev_tap, tapd);
        lpf = to_int32_pair(_mm_add_pd(
            _mm_add_pd(_mm_mul_pd(k045, lpf_d), _mm_mul_pd(k055, _mm_add_pd(tb, _mm_cvtepi32_pd(load_pair(r2 + j))))),
            _mm_mul_pd(k0125, cross)));
        lpf_d = _mm_cvtepi32_pd(lpf);
        store_pair(r3 + j, o0);
        store_pair(r0 + j, to_int32_pair_held(_mm_mul_pd(negate_left, lpf_d)));
        const __m128i t = to_int32_pair_held(_mm_mul_pd(k05, _mm_add_pd(x, _mm_cvtepi32_pd(hpf))));
        hpf = sub_held(t, xi, x);
        store_pair(r2 + j, to_int32_pair_held(_mm_mul_pd(k09, _mm_sub_pd(_mm_cvtepi32_pd(o0), _mm_mul_pd(k012, x)))));
        epf = to_int32_pair_held(_mm_add_pd(_mm_mul_pd(k04, epf_d), _mm_mul_pd(k048, tapd)));
        epf_d = _mm_cvtepi32_pd(epf);
        store_pair(r1 + j, t);
        prev_b1 = b1;
        prev_tap = tapd;
        store_pair(buf + j, to_int32_pair_held(_mm_add_pd(_mm_add_pd(_mm_mul_pd(k055, d), tapd), epf_d)));
    }
    hpfl = _mm_cvtsi128_si32(hpf), hpfr = _mm_cvtsi128_si32(_mm_srli_si128(hpf, 4));
    lpfl = _mm_cvtsi128_si32(lpf), lpfr = _mm_cvtsi128_si32(_mm_srli_si128(lpf, 4));
    epfl = _mm_cvtsi128_si32(epf), epfr = _mm_cvtsi128_si32(_mm_srli_si128(epf, 4));
    xa = _mm_cvtsi128_si32(_mm_srli_si128(_mm_cvttpd_epi32(prev_tap), 4));
    xb = _mm_cvtsi128_si32(_mm_srli_si128(_mm_cvttpd_epi32(prev_b1), 4));
}
#endif

// The stereo network over frames frames, all in registers between the ring
// wraps: the two halves' filters are separate chains that the processor can
// overlap, and they meet only through the taps ta and tb.
void run_stereo_network(int32 *buf, int32 frames) {
    const int32 len0 = ring_length(rpt0), len1 = ring_length(rpt1), len2 = ring_length(rpt2), len3 = ring_length(rpt3);
    int32 hpfl = HPFL, hpfr = HPFR, lpfl = LPFL, lpfr = LPFR, epfl = EPFL, epfr = EPFR, xa = ta, xb = tb;
    int32 p0 = spt0, p1 = spt1, p2 = spt2, p3 = spt3;
    int32 *e = effect_buffer, *dir = direct_buffer;
    while (frames > 0) {
        int32 n = std::min({frames, len0 - p0, len1 - p1, len2 - p2, len3 - p3});
#ifdef __SSE2__
        run_pairs(buf, e, dir, n, p0, p1, p2, p3, hpfl, hpfr, lpfl, lpfr, epfl, epfr, xa, xb);
        std::memset(e, 0, sizeof(int32) * 2 * n);
        std::memset(dir, 0, sizeof(int32) * 2 * n);
        buf += 2 * n, e += 2 * n, dir += 2 * n;
        p0 += n, p1 += n, p2 += n, p3 += n;
#else
        for (int32 k = 0; k < n; k++) {
            const int32 xl = e[0], dl = dir[0], xr = e[1], dr = dir[1];
            e[0] = e[1] = dir[0] = dir[1] = 0;
            e += 2;
            dir += 2;
            int32 *r0 = ring0 + 2 * p0, *r1 = ring1 + 2 * p1, *r2 = ring2 + 2 * p2, *r3 = ring3 + 2 * p3;
            const int32 b1l = r1[0], b1r = r1[1];
            const int32 tapl = r3[0], tapr = r3[1];
            const int32 o0l = r0[0], o0r = r0[1];

            lpfl = clamp_finite(0.45 * lpfl + 0.55 * (static_cast<double>(xb) + r2[0]) + 0.125 * xa);
            lpfr = clamp_finite(0.45 * lpfr + 0.55 * (static_cast<double>(b1l) + r2[1]) + 0.125 * tapl);
            r3[0] = o0l;
            r3[1] = o0r;
            r0[0] = lpfl == INT32_MIN ? INT32_MAX : -lpfl;
            r0[1] = lpfr;
            const int32 tl = clamp_finite(0.5 * (static_cast<double>(xl) + hpfl));
            const int32 tr = clamp_finite(0.5 * (static_cast<double>(xr) + hpfr));
            hpfl = saturate_int32(static_cast<int64>(tl) - xl);
            hpfr = saturate_int32(static_cast<int64>(tr) - xr);
            r2[0] = clamp_finite(0.9 * (o0l - 0.12 * xl));
            r2[1] = clamp_finite(0.9 * (o0r - 0.12 * xr));
            epfl = clamp_finite(0.4 * epfl + 0.48 * tapl);
            epfr = clamp_finite(0.4 * epfr + 0.48 * tapr);
            r1[0] = tl;
            r1[1] = tr;
            xb = b1r;
            xa = tapr;
            buf[0] = clamp_finite(0.55 * dl + tapl + epfl);
            buf[1] = clamp_finite(0.55 * dr + tapr + epfr);
            buf += 2;
            p0++, p1++, p2++, p3++;
        }
#endif
        frames -= n;
        if (p0 == len0) p0 = 0;
        if (p1 == len1) p1 = 0;
        if (p2 == len2) p2 = 0;
        if (p3 == len3) p3 = 0;
    }
    HPFL = hpfl, HPFR = hpfr, LPFL = lpfl, LPFR = lpfr, EPFL = epfl, EPFR = epfr, ta = xa, tb = xb;
    spt0 = p0, spt1 = p1, spt2 = p2, spt3 = p3;
}

}  // namespace

void do_ch_reverb(int32 *buf, int32 count) {
    if (count > EFFECT_BUFSIZE) count = EFFECT_BUFSIZE;
    const int32 frames = count / 2;
    if (frames <= 0) return;
    int32 any_in = 0;
    for (int32 i = 0; i < frames * 2; i++) any_in |= effect_buffer[i];
    if (network_quiet && any_in == 0) {
        int32 i = 0;
#ifdef __SSE2__
        // The dry signal alone; the truncation gives INT32_MIN below the
        // range, so only the top is held.
        const __m128d k055 = _mm_set1_pd(0.55), hi = _mm_set1_pd(2147483647.0);
        for (; i + 2 <= frames * 2; i += 2)
            store_pair(buf + i, _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(k055, _mm_cvtepi32_pd(load_pair(direct_buffer + i))), hi)));
#endif
        for (; i < frames * 2; i++) buf[i] = clamp_finite(0.55 * direct_buffer[i]);
        std::memset(direct_buffer, 0, sizeof(int32) * 2 * frames);
        spt0 = advance_ring(spt0, frames, ring_length(rpt0));
        spt1 = advance_ring(spt1, frames, ring_length(rpt1));
        spt2 = advance_ring(spt2, frames, ring_length(rpt2));
        spt3 = advance_ring(spt3, frames, ring_length(rpt3));
        return;
    }
    run_stereo_network(buf, frames);
    network_quiet = any_in == 0 && network_state_zero();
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
