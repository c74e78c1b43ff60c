// The resampler's four-point interpolation, chosen when the player is built:
// larkspinL compiles this file with LARKSPIN_LAGRANGE.
const char *resample_kernel_name(void) {
#ifdef LARKSPIN_LAGRANGE
    return "lagrange";
#else
    return "cspline";
#endif
}
