/*
 * Steps or reseeds one shared state, from which the in-place shuffle also draws, so each shuffle
 * advances the sequence other callers see.
 */
#include "support/random.h"

#include <cstdint>
#include <ctime>

static uint32_t rand_state = 1;

// A linear congruential step; its bits 16..30 give 0..32767.
static int next_rand(void) {
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

int int_rand(int n) {
    if (n < 0) {
        rand_state = n == -1 ? static_cast<uint32_t>(time(nullptr)) : static_cast<uint32_t>(-(int64_t)n);
        return n;
    }
    // Scaling keeps the result below n: for n = 10, 32767 gives 9.9997, cut to 9.
    return static_cast<int>(next_rand() * static_cast<double>(n) * (1.0 / 32768.0));
}

void randomize_string_list(char **strlist, int n) {
    for (int i = 0; i < n; i++) {
        int j = int_rand(n - i);
        char *tmp = strlist[j];
        strlist[j] = strlist[n - i - 1];
        strlist[n - i - 1] = tmp;
    }
}
