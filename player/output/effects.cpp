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

#include "core/saturate.h"
#include "player/common/engine_options.h"

int effect_lr_mode = -1;
int effect_lr_delay_msec = 25;
int noise_sharp_type = 0;

namespace {

constexpr int32 EFFECT_BUFSIZE = 4096;  // samples of one stretch


// --- Reverb state ---
int32 buf0_L[344], buf0_R[344], buf1_L[684], buf1_R[684], buf2_L[2868], buf2_R[2868], buf3_L[1368], buf3_R[1368];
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

int32 current_rate() { return play_mode && play_mode->rate > 0 ? play_mode->rate : 32000; }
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
    int32 *b0, *b1, *b2, *b3;
    int32 *HPF, *LPF, *EPF;
};
const Half left_half = {buf0_L, buf1_L, buf2_L, buf3_L, &HPFL, &LPFL, &EPFL};
const Half right_half = {buf0_R, buf1_R, buf2_R, buf3_R, &HPFR, &LPFR, &EPFR};

int32 run_half(const Half &h, int32 x, int32 cross, double feed, bool negate, bool with_epf) {
    *h.LPF = saturate_int32(0.45 * *h.LPF + 0.55 * (static_cast<double>(tb) + h.b2[spt2]) + 0.125 * cross);
    int32 tap = h.b3[spt3];
    int32 old0 = h.b0[spt0];
    h.b3[spt3] = old0;
    h.b0[spt0] = negate ? saturate_int32(-static_cast<int64>(*h.LPF)) : *h.LPF;
    int32 t = saturate_int32(0.5 * (static_cast<double>(x) + *h.HPF));
    *h.HPF = saturate_int32(static_cast<int64>(t) - x);
    h.b2[spt2] = saturate_int32(feed * (old0 - 0.12 * x));
    if (with_epf) *h.EPF = saturate_int32(0.4 * *h.EPF + 0.48 * tap);
    tb = h.b1[spt1];
    h.b1[spt1] = t;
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
    for (int32 *b : {buf0_L, buf0_R}) memset(b, 0, sizeof buf0_L);
    for (int32 *b : {buf1_L, buf1_R}) memset(b, 0, sizeof buf1_L);
    for (int32 *b : {buf2_L, buf2_R}) memset(b, 0, sizeof buf2_L);
    for (int32 *b : {buf3_L, buf3_R}) memset(b, 0, sizeof buf3_L);
    memset(effect_buffer, 0, sizeof effect_buffer);
    memset(direct_buffer, 0, sizeof direct_buffer);
    network_quiet = true;
}

// The network's values are sums of scaled int32s, never NaN, so the clamp
// needs no NaN test and compiles to a min, a max and a conversion.
static inline int32 clamp_finite(double v) {
    return static_cast<int32>(std::max(-2147483648.0, std::min(v, 2147483647.0)));
}

// a + b held at the int32 range, without widening, so it vectorises.
static inline int32 add_saturated(int32 a, int32 b) {
    uint32 s = static_cast<uint32>(a) + static_cast<uint32>(b);
    uint32 over = (static_cast<uint32>(a) ^ s) & (static_cast<uint32>(b) ^ s);
    uint32 held = (static_cast<uint32>(a) >> 31) + static_cast<uint32>(INT32_MAX);
    return static_cast<int32>((over >> 31) ? held : s);
}

void set_ch_reverb(int32 *buf, int32 count, int32 level) {
    if (count > EFFECT_BUFSIZE) count = EFFECT_BUFSIZE;
    const double f = level * 0.55 / 127;
    for (int32 i = 0; i < count; i++) {
        direct_buffer[i] = add_saturated(direct_buffer[i], buf[i]);
        effect_buffer[i] = clamp_finite(f * buf[i] + effect_buffer[i]);
    }
}

namespace {

bool network_state_zero() {
    if (HPFL | HPFR | LPFL | LPFR | EPFL | EPFR | ta | tb) return false;
    int32 any = 0;
    for (const int32 *b : {buf0_L, buf0_R})
        for (int32 i = 0; i < 344; i++) any |= b[i];
    for (const int32 *b : {buf1_L, buf1_R})
        for (int32 i = 0; i < 684; i++) any |= b[i];
    for (const int32 *b : {buf2_L, buf2_R})
        for (int32 i = 0; i < 2868; i++) any |= b[i];
    for (const int32 *b : {buf3_L, buf3_R})
        for (int32 i = 0; i < 1368; i++) any |= b[i];
    return any == 0;
}

int32 advance_ring(int32 pos, int64 frames, int32 len) { return static_cast<int32>((pos + frames) % len); }

// The stereo network over frames frames, all in registers between the ring
// wraps: the two halves' filters are separate chains that the processor can
// overlap, and they meet only through the taps ta and tb.
void run_stereo_network(int32 *buf, int32 frames) {
    int32 hpfl = HPFL, hpfr = HPFR, lpfl = LPFL, lpfr = LPFR, epfl = EPFL, epfr = EPFR, xa = ta, xb = tb;
    int32 p0 = spt0, p1 = spt1, p2 = spt2, p3 = spt3;
    int32 *e = effect_buffer, *dir = direct_buffer;
    while (frames > 0) {
        int32 n = std::min({frames, rpt0 - p0, rpt1 - p1, rpt2 - p2, rpt3 - p3});
        for (int32 k = 0; k < n; k++) {
            const int32 xl = e[0], dl = dir[0], xr = e[1], dr = dir[1];
            e[0] = e[1] = dir[0] = dir[1] = 0;
            e += 2;
            dir += 2;
            const int32 b1l = buf1_L[p1], b1r = buf1_R[p1];
            const int32 tapl = buf3_L[p3], tapr = buf3_R[p3];
            const int32 o0l = buf0_L[p0], o0r = buf0_R[p0];

            lpfl = clamp_finite(0.45 * lpfl + 0.55 * (static_cast<double>(xb) + buf2_L[p2]) + 0.125 * xa);
            lpfr = clamp_finite(0.45 * lpfr + 0.55 * (static_cast<double>(b1l) + buf2_R[p2]) + 0.125 * tapl);
            buf3_L[p3] = o0l;
            buf3_R[p3] = o0r;
            buf0_L[p0] = lpfl == INT32_MIN ? INT32_MAX : -lpfl;
            buf0_R[p0] = lpfr;
            const int32 tl = clamp_finite(0.5 * (static_cast<double>(xl) + hpfl));
            const int32 tr = clamp_finite(0.5 * (static_cast<double>(xr) + hpfr));
            hpfl = saturate_int32(static_cast<int64>(tl) - xl);
            hpfr = saturate_int32(static_cast<int64>(tr) - xr);
            buf2_L[p2] = clamp_finite(0.9 * (o0l - 0.12 * xl));
            buf2_R[p2] = clamp_finite(0.9 * (o0r - 0.12 * xr));
            epfl = clamp_finite(0.4 * epfl + 0.48 * tapl);
            epfr = clamp_finite(0.4 * epfr + 0.48 * tapr);
            buf1_L[p1] = tl;
            buf1_R[p1] = tr;
            xb = b1r;
            xa = tapr;
            buf[0] = clamp_finite(0.55 * dl + tapl + epfl);
            buf[1] = clamp_finite(0.55 * dr + tapr + epfr);
            buf += 2;
            p0++, p1++, p2++, p3++;
        }
        frames -= n;
        if (p0 == rpt0) p0 = 0;
        if (p1 == rpt1) p1 = 0;
        if (p2 == rpt2) p2 = 0;
        if (p3 == rpt3) p3 = 0;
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
        for (int32 i = 0; i < frames * 2; i++) {
            buf[i] = clamp_finite(0.55 * direct_buffer[i]);
            direct_buffer[i] = 0;
        }
        spt0 = advance_ring(spt0, frames, rpt0);
        spt1 = advance_ring(spt1, frames, rpt1);
        spt2 = advance_ring(spt2, frames, rpt2);
        spt3 = advance_ring(spt3, frames, rpt3);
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
