// Stand-in until the output-stage effects are built: no reverb, no delay,
// no noise shaping.  The channel sends still sum the dry signal, so the
// block loop's per-channel routing renders every voice exactly once.
#include "player/synth/effects.h"

#include <climits>
#include <cstring>

static int32 direct_buffer[4096];

void init_effect(void) { memset(direct_buffer, 0, sizeof direct_buffer); }
void do_effect(int32 *, int32) {}
void init_reverb(int32) { memset(direct_buffer, 0, sizeof direct_buffer); }

void set_ch_reverb(int32 *buf, int32 count, int32) {
    if (count > 4096) count = 4096;
    for (int32 i = 0; i < count; i++) {
        int64 v = static_cast<int64>(direct_buffer[i]) + buf[i];
        direct_buffer[i] = static_cast<int32>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    }
}

void do_ch_reverb(int32 *buf, int32 count) {
    if (count > 4096) count = 4096;
    memcpy(buf, direct_buffer, sizeof(int32) * count);
    memset(direct_buffer, 0, sizeof(int32) * count);
}

void do_mono_reverb(int32 *, int32) {}
void reverb_rc_event(int, int32) {}

int effect_lr_mode = -1;
int effect_lr_delay_msec = 25;
int noise_sharp_type = 0;
