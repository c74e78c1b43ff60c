// Computed once from their defining formulas at load time.
#include "lib_tables.h"

#include <cmath>

namespace {
struct Tables {
    int32_t freq[128];
    float vol[128], fine[256], coarse[128];
    Tables() {
        for (int i = 0; i < 128; i++) {
            freq[i] = static_cast<int32_t>(440000.0 * std::pow(2.0, (i - 69) / 12.0));
            vol[i] = static_cast<float>(std::pow(2.0, 6.0 * (i - 127) / 127.0));
            coarse[i] = static_cast<float>(std::pow(2.0, i / 12.0));
        }
        for (int i = 0; i < 256; i++) fine[i] = static_cast<float>(std::pow(2.0, i / 3072.0));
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
