// One run of resampled output at a fixed increment: the tight loops that the
// resampler's boundary logic calls once it has counted the frames to the next
// loop point or data end.  The four-point formula is a template parameter so
// each build (and the tests) instantiates the one it needs.
#pragma once
#include "core/interpolation.h"
#include "support/shared_tables.h"

// Produces n samples at positions ofs, ofs + inc, ... (inc signed, non-zero).
// Four-point interpolation is used where the point before and the two after
// the position exist inside [lo, hi) (all in 1/4096 points), linear elsewhere
// or everywhere when linear_only is set.  Returns the position after the run.
template <class K>
int64 resample_run_t(const int16 *data, int64 ofs, int32 inc, int32 n, int16 *out, int64 lo, int64 hi,
                     bool linear_only) {
    const int64 a = lo + 4096, b = hi - 8192;  // four-point positions: a <= ofs <= b
    while (n > 0) {
        bool four = !linear_only && ofs >= a && ofs <= b;
        int64 m;
        if (inc > 0) {
            if (linear_only || ofs > b) m = n;
            else if (ofs < a) m = (a - ofs + inc - 1) / inc;
            else m = (b - ofs) / inc + 1;
        } else {
            int64 d = -static_cast<int64>(inc);
            if (linear_only || ofs < a) m = n;
            else if (ofs > b) m = (ofs - b + d - 1) / d;
            else m = (ofs - a) / d + 1;
        }
        if (m > n) m = n;
        if (m < 1) m = 1;
        if (four) {
            ofs = K::run(data, ofs, inc, m, out);
            out += m;
        } else {
            ofs = LinearKernel::run(data, ofs, inc, m, out);
            out += m;
        }
        n -= static_cast<int32>(m);
    }
    return ofs;
}

// The build's instantiation (resample_kernel.cpp).
int64 resample_run(const int16 *data, int64 ofs, int32 inc, int32 n, int16 *out, int64 lo, int64 hi,
                   bool linear_only);
const char *resample_kernel_name(void);
