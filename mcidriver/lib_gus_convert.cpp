/*
 * Scales a patch's envelope, tremolo and vibrato bytes to the output rate, working in 64-bit
 * integers or doubles before narrowing to 32 bits.
 */
#include "lib_gus_convert.h"

namespace {
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v)); }
}  // namespace

int32_t lib_envelope_rate(uint8_t rate, int32_t output_rate, int32_t ratio, bool fast_decay) {
    // The top two bits choose a shift of 9, 6, 3 or 0 for the low six. Rate 0x41 gives 1 << 6 =
    // 64; at 22050 Hz with ratio 22 that becomes 128, then 2816, and 1441792 after the shift by 9.
    int64_t r = static_cast<int64_t>(rate & 63) << ((3 - (rate >> 6)) * 3);
    int64_t v = (r * 44100) / output_rate * ratio;
    return clamp32(v << (fast_decay ? 10 : 9));
}

int32_t lib_tremolo_sweep(uint8_t sweep, int32_t output_rate, int32_t ratio) {
    if (!sweep) return 0;
    return clamp32((static_cast<int64_t>(ratio) * 19 * (1 << 17)) / (static_cast<int64_t>(sweep) * output_rate));
}

int32_t lib_tremolo_rate(uint8_t rate, int32_t output_rate, int32_t ratio) {
    return clamp32((static_cast<int64_t>(rate) * 1024 * ratio * 32) / (static_cast<int64_t>(output_rate) * 38));
}

int32_t lib_vibrato_sweep(uint8_t sweep, int32_t vib_control_ratio, int32_t output_rate) {
    if (!sweep) return 0;
    double v = 38.0 * vib_control_ratio * 65536.0 / (static_cast<double>(sweep) * output_rate);
    return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t lib_vibrato_rate(uint8_t rate, int32_t output_rate) {
    return static_cast<int32_t>((static_cast<int64_t>(output_rate) * 38) / (static_cast<int64_t>(rate) * 64));
}
