// The resampler's four-point interpolation, chosen when the player is built:
// larkspinL compiles this file with LARKSPIN_LAGRANGE.  It is the only object
// that differs between the two programs.
#include "player/synth/resample_run.h"

#ifdef LARKSPIN_LAGRANGE
using BuildKernel = LagrangeKernel;
#else
using BuildKernel = CsplineKernel;
#endif

int64 resample_run(const int16 *data, int64 ofs, int32 inc, int32 n, int16 *out, int64 lo, int64 hi,
                   bool linear_only) {
    return resample_run_t<BuildKernel>(data, ofs, inc, n, out, lo, hi, linear_only);
}

const char *resample_kernel_name(void) {
#ifdef LARKSPIN_LAGRANGE
    return "lagrange";
#else
    return "cspline";
#endif
}
