// Load-time sample filters: the antialiasing low-pass for samples above the
// output rate and pre-resampling of fixed-pitch samples.  The loaders run
// them once per sample, so nothing here is paid while playing.
#include "player/instruments/sample_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player/common/engine_options.h"
#include "player/common/tables.h"
#include "support/memory.h"

namespace {

// Prepares sample data once so that playback need not. antialiasing builds a symmetric low-pass
// from designfir and kaiser and runs filter over a copy of the data, keeping length and rate.
// pre_resample instead replaces the buffer with one stepped at the output rate for a fixed note,
// and rescales the length and loop points to match.
constexpr int FIR_HALF = 10;
constexpr int FIR_TAPS = 2 * FIR_HALF;

const char *const note_names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

// --- Antialiasing ---------------------------------------------------------------------

double ino(double x) {
    // Sums the series for the modified Bessel function of order zero, whose terms are the squares
    // of (x/2)^i / i!. It stops once a term is below 1e-8 of the sum.
    double y = x / 2, e = 1, de = 1, sde;
    for (int i = 1; i <= 26; i++) {
        de = de * y / i;
        sde = de * de;
        e += sde;
        if (e * 1.0e-08 - sde > 0) break;
    }
    return e;
}

// Fills one half of the window, from the centre outwards. For n = 10 the last entry has xi = 9.5,
// and 4 * 9.5 * 9.5 equals xind, 361, so the root reaches exactly zero and not below.
void kaiser(double *w, int n, double beta) {
    double xind = (2.0 * n - 1) * (2.0 * n - 1);
    for (int i = 0; i < n; i++) {
        double xi = i + 0.5;
        w[i] = ino(beta * std::sqrt(1.0 - 4 * xi * xi / xind)) / ino(beta);
    }
}

void designfir(double *g, double fc) {
    double w[FIR_HALF];
    for (int i = 0; i < FIR_HALF; i++) {
        double omega = M_PI * (i + 0.5);
        // The half steps place the centre between two taps, so omega is not zero here.
        g[i] = std::sin(omega * fc) / omega;
    }
    // The Kaiser beta for 40 dB of stop-band attenuation.
    const double beta = std::pow(11.1225968, 0.4) + 1.5014944;
    kaiser(w, FIR_HALF, beta);
    for (int i = 0; i < FIR_HALF; i++) g[i] *= w[i];
}

// Output s is made from inputs s - 10 to s + 9, so result and data must not overlap: earlier
// outputs would be read as inputs. Near the ends these positions leave the data, which is why
// point_at is given the length.
void filter(int16 *result, const int16 *data, int32 length, const double *coef) {
    int32 clipped = 0;
    for (int32 s = 0; s < length; s++) {
        double sum = 0;
        for (int j = 0; j < FIR_TAPS; j++) sum += coef[j] * point_at(data, length, static_cast<int64>(s) - FIR_HALF + j);
        if (sum > 32767.) {
            sum = 32767.;
            clipped++;
        } else if (sum < -32768.) {
            sum = -32768.;
            clipped++;
        }
        result[s] = static_cast<int16>(sum);
    }
    if (clipped > 0)
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Saturation %2.3f %%.", clipped * 100.0 / length);
}

void antialiasing(int16 *data, int32 data_length, int32 sample_rate, int32 output_rate) {
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Antialiasing: Fsample=%iKHz", sample_rate);
    if (output_rate >= sample_rate || data_length <= 0 || output_rate <= 0) return;
    // The cutoff is relative to the sample's own rate: a 44100 Hz sample for 22050 Hz output gives
    // 0.5.
    double fc = static_cast<double>(output_rate) / sample_rate;
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Antialiasing: cutoff=%f%%", fc * 100);
    double g[FIR_HALF], h[FIR_TAPS];
    designfir(g, fc);
    // Mirrors the half filter: g[0] lands on the middle taps 9 and 10, g[9] on the outer taps 0
    // and 19.
    for (int i = 0; i < FIR_HALF; i++) h[i] = h[FIR_TAPS - 1 - i] = g[FIR_HALF - 1 - i];
    std::vector<int16> copy(data, data + data_length);
    filter(data, copy.data(), data_length, h);
}

// --- Pre-resampling ----------------------------------------------------------------------

void pre_resample(Sample *sp) {
    int n = sp->note_to_use & 127;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " * pre-resampling for note %d (%s%d)", n, note_names[n % 12], n / 12);
    const int32 rate = output_rate();
    if (sp->sample_rate <= 0 || sp->root_freq <= 0 || !sp->data) return;
    // Source points per output point. A 22050 Hz sample played at its root on 44100 Hz output
    // gives 0.5, doubling the length.
    double a = static_cast<double>(freq_table[n]) * sp->sample_rate / (static_cast<double>(rate) * sp->root_freq);
    if (!(a > 0)) return;
    double newlen = sp->data_length / a;
    if (newlen >= 2147483647.0) {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " *** Can't pre-resampling for note %d", n);
        return;
    }
    int64 L = static_cast<int64>(newlen);
    int64 m = L >> FRACTION_BITS;
    if (m < 3) return;  // too short to interpolate: left as it is
    // Spreads the new points so the last falls on the last source point, 4096 being one point. 100
    // points at a = 0.5 give m = 200 and a step of 405504 / 199 = 2037. A source of one point
    // gives step 0 and is refused below.
    int64 step = (static_cast<int64>(sp->data_length) - 4096) / (m - 1);
    if (L + step >= 2147483647 || step <= 0) {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " *** Can't pre-resampling for note %d", n);
        return;
    }
    const int64 src_n = sp->data_length >> FRACTION_BITS;
    const sample_t *src = sp->data;
    auto *dest = static_cast<sample_t *>(safe_malloc((static_cast<size_t>(m) + 1 + SAMPLE_GUARD_POINTS) * sizeof(sample_t)));
    memset(dest, 0, (static_cast<size_t>(m) + 1 + SAMPLE_GUARD_POINTS) * sizeof(sample_t));
    dest[0] = src[0];
    int64 ofs = step;
    int64 i = 1;
    for (; i <= m - 3; i++, ofs += step) {
        int64 p = ofs >> FRACTION_BITS;
        double s0 = point_at(src, src_n, p - 1), s1 = point_at(src, src_n, p), s2 = point_at(src, src_n, p + 1),
               s3 = point_at(src, src_n, p + 2);
        double x = (ofs & FRACTION_MASK) / 4096.0;
        // The cubic gives s1 at x = 0 and s2 at x = 1, so neighbouring pieces join. It can
        // overshoot between them, hence the clip.
        double c3 = 3 * (s1 - s2) + s3 - s0, c2 = 3 * (s0 - 2 * s1 + s2), c1 = 6 * s2 - 3 * s1 - 2 * s0 - s3;
        dest[i] = clip16(s1 + (x / 6) * ((c3 * x + c2) * x + c1));
    }
    {
        // The point at m - 2 is interpolated linearly, as the cubic would want a source point
        // further ahead.
        int64 p = ofs >> FRACTION_BITS;
        int32 f = static_cast<int32>(ofs & FRACTION_MASK);
        int32 v1 = point_at(src, src_n, p), v2 = point_at(src, src_n, p + 1);
        dest[i] = static_cast<sample_t>(f ? v1 + (static_cast<int64>(v2 - v1) * f) / 4096 : v1);
    }
    // Two halvings fade the end; dest[m] is the extra point in the allocation.
    dest[m - 1] = static_cast<sample_t>(dest[m - 2] / 2);
    dest[m] = static_cast<sample_t>(dest[m - 1] / 2);
    sp->data_length = static_cast<int32>(L);
    sp->loop_start = std::min<int32>(static_cast<int32>(sp->loop_start / a), sp->data_length);
    sp->loop_end = std::min<int32>(static_cast<int32>(sp->loop_end / a), sp->data_length);
    // Freed only after the last read of src, and only if the sample owns it.
    if (sp->owns_data) free(sp->data);
    sp->data = dest;
    sp->owns_data = 1;
    // With a rate of 0 a second call returns early instead of resampling again.
    sp->sample_rate = 0;
}
