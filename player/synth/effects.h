// Output-stage effects: the reverberation network fed by per-channel sends,
// the left-right delay and noise shaping for 8-bit output.
#pragma once
#include "support/shared_tables.h"

void init_effect(void);
void do_effect(int32 *buf, int32 count);
void init_reverb(int32 output_rate);
void set_ch_reverb(int32 *buf, int32 count, int32 level);
void do_ch_reverb(int32 *buf, int32 count);
void do_mono_reverb(int32 *buf, int32 count);
void reverb_rc_event(int rc, int32 val);
