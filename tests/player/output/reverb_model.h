// The exact channel reverb, one frame at a time with every filter value
// truncated as it is stored: the reference the program's network is
// measured against, and the count of how far the two part.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/simd_target.h"
#include "player/output/effects.h"
#include "player/output/encodings.h"

namespace reverbmodel {

inline bool have_avx2() {
#ifdef LARKSPIN_AVX2_KERNELS
    return cpu_has_avx2();
#else
    return false;
#endif
}

inline int32 sat(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32>(v);
}
inline int32 sat(int64 v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32>(v)); }

// The network one frame at a time, every value widened before it is held.
struct Model {
    struct Half {
        std::vector<int32> b0, b1, b2, b3;
        int32 hpf = 0, lpf = 0, epf = 0;
    } l, r;
    int32 len[4], pos[4] = {}, ta = 0, tb = 0;
    std::vector<int32> effect, direct;

    explicit Model(int32 rate) : effect(4096), direct(4096) {
        const double ms[4] = {5.3, 10.5, 44.12, 21.0};
        for (int k = 0; k < 4; k++) len[k] = static_cast<int32>(rate * ms[k] / 1000);
        for (Half *h : {&l, &r}) {
            h->b0.assign(len[0], 0);
            h->b1.assign(len[1], 0);
            h->b2.assign(len[2], 0);
            h->b3.assign(len[3], 0);
        }
    }
    int32 half(Half &h, int32 x, int32 cross, bool negate) {
        h.lpf = sat(0.45 * h.lpf + 0.55 * (static_cast<double>(tb) + h.b2[pos[2]]) + 0.125 * cross);
        int32 tap = h.b3[pos[3]], old0 = h.b0[pos[0]];
        h.b3[pos[3]] = old0;
        h.b0[pos[0]] = negate ? sat(-static_cast<int64>(h.lpf)) : h.lpf;
        int32 t = sat(0.5 * (static_cast<double>(x) + h.hpf));
        h.hpf = sat(static_cast<int64>(t) - x);
        h.b2[pos[2]] = sat(0.9 * (old0 - 0.12 * x));
        h.epf = sat(0.4 * h.epf + 0.48 * tap);
        tb = h.b1[pos[1]];
        h.b1[pos[1]] = t;
        ta = tap;
        return tap;
    }
    void send(const int32 *buf, int32 n, int32 level) {
        double f = level * 0.55 / 127;
        for (int32 i = 0; i < n; i++) {
            direct[i] = sat(static_cast<int64>(direct[i]) + buf[i]);
            effect[i] = sat(f * buf[i] + effect[i]);
        }
    }
    void run(int32 *buf, int32 n) {
        for (int32 i = 0; i + 1 < n; i += 2) {
            int32 x = effect[i], d = direct[i];
            effect[i] = direct[i] = 0;
            int32 tap = half(l, x, ta, true);
            buf[i] = sat(0.55 * d + tap + l.epf);
            x = effect[i + 1], d = direct[i + 1];
            effect[i + 1] = direct[i + 1] = 0;
            tap = half(r, x, tap, false);
            buf[i + 1] = sat(0.55 * d + tap + r.epf);
            for (int k = 0; k < 4; k++)
                if (++pos[k] >= len[k]) pos[k] = 0;
        }
    }
};

inline std::vector<int16> as16(std::vector<int32> v) {
    s32tos16(v.data(), static_cast<int32>(v.size()));
    const int16 *p = reinterpret_cast<const int16 *>(v.data());
    return std::vector<int16>(p, p + v.size());
}

// How far the program's 16-bit output strays from the model's, and where
// each last left silence.
struct Divergence {
    int64 samples = 0, differing = 0, last_loud_frame[2] = {-1, -1};
    int worst = 0;
    void add(int64 first_frame, const std::vector<int32> &mine, const std::vector<int32> &model) {
        const std::vector<int16> a = as16(mine), b = as16(model);
        for (size_t i = 0; i < a.size(); i++) {
            const int d = std::abs(a[i] - b[i]);
            worst = std::max(worst, d);
            differing += d != 0;
            if (mine[i]) last_loud_frame[0] = first_frame + static_cast<int64>(i / 2);
            if (model[i]) last_loud_frame[1] = first_frame + static_cast<int64>(i / 2);
        }
        samples += static_cast<int64>(a.size());
    }
    double share() const { return samples ? static_cast<double>(differing) / samples : 0; }
};

// One stretch through the program's network and the model: the send at
// level (also the dry signal) and a second send at full level.
inline void both(Model &m, std::vector<int32> signal, std::vector<int32> loud, int32 level, std::vector<int32> &mine,
          std::vector<int32> &model) {
    const int32 n = static_cast<int32>(signal.size());
    mine = signal;
    model = signal;
    set_ch_reverb(loud.data(), n, 127);
    set_ch_reverb(mine.data(), n, level);
    do_ch_reverb(mine.data(), n);
    m.send(loud.data(), n, 127);
    m.send(model.data(), n, level);
    m.run(model.data(), n);
}
}  // namespace reverbmodel
