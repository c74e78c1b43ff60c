// The one saturating conversion to int32: values past the range are held at
// its ends instead of wrapping, and a NaN gives 0.
#pragma once
#include <cstdint>

inline int32_t saturate_int32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

inline int32_t saturate_int32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}
