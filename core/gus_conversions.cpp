/*
 * Stateless integer scaling of patch bytes; the callers must pass a nonzero output rate, as it is
 * a divisor.
 */
#include "core/gus_conversions.h"

#include "core/saturate.h"

// The top two bits choose a left shift of 9, 6, 3 or 0. Rate 0x7F is 63 << 6 = 4032; at 44100 Hz
// and ratio 44 that becomes 177408, then 90832896 after << 9.
int32_t gus_envelope_rate(uint8_t rate, int32_t output_rate, int32_t control_ratio, bool fast_decay) {
    int64_t r = static_cast<int64_t>(rate & 63) << ((3 - (rate >> 6)) * 3);
    r = (r * 44100) / output_rate * control_ratio;
    return saturate_int32(fast_decay ? r << 10 : r << 9);
}

int32_t gus_tremolo_sweep(uint8_t sweep, int32_t output_rate, int32_t control_ratio) {
    if (!sweep) return 0;
    return saturate_int32((static_cast<int64_t>(control_ratio) * 19 * (1 << 17)) /
                          (static_cast<int64_t>(sweep) * output_rate));
}

int32_t gus_tremolo_rate(uint8_t rate, int32_t output_rate, int32_t control_ratio) {
    return saturate_int32((static_cast<int64_t>(rate) * 1024 * control_ratio * 32) /
                          (static_cast<int64_t>(output_rate) * 38));
}

int32_t gus_vibrato_sweep(uint8_t sweep, int32_t vib_control_ratio, int32_t output_rate) {
    if (!sweep) return 0;
    // Compared while still a double, because casting an out-of-range value to int32_t is
    // undefined.
    double v = 38.0 * vib_control_ratio * 65536.0 / (static_cast<double>(sweep) * output_rate);
    return v >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

int32_t gus_vibrato_rate(uint8_t rate, int32_t output_rate) {
    if (!rate) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(output_rate) * 38) / (static_cast<int64_t>(rate) * 64));
}
