// Computed once at load time from the shared formulas; the mixer keeps
// the gain and bend tables in single precision.
#include "lib_tables.h"

#include <cmath>

#include "core/default_tables.h"

namespace {
struct Tables {
    int32_t freq[128];
    float vol[128], fine[256], coarse[128];
    Tables() {
        fill_default_freq_table(freq);
        double v[128], c[128], f[256];
        fill_default_vol_table(v);
        fill_bend_coarse(c);
        fill_bend_fine(f);
        for (int i = 0; i < 128; i++) {
            vol[i] = static_cast<float>(v[i]);
            coarse[i] = static_cast<float>(c[i]);
        }
        for (int i = 0; i < 256; i++) fine[i] = static_cast<float>(f[i]);
    }
};
const Tables &tables() {
    static const Tables t;
    return t;
}
}  // namespace

const int32_t *const freq_table = tables().freq;
const float *const vol_table = tables().vol;
const float *const bend_fine = tables().fine;
const float *const bend_coarse = tables().coarse;

double lib_sine(int32_t x) { return std::sin(x * 2.0 * M_PI / 1024.0); }
