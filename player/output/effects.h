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
// Whether the stereo network holds nothing, so that a stretch of silence
// costs only its dry part.
bool reverb_quiet(void);
// The stereo network's vector code: the widest the processor has (the
// default), or SSE2 alone.  Both give the same bytes.
void reverb_widest_code(bool widest);

// Settings of -EF: the left-right delay (-1 off, 0 left, 1 right, 2 both
// rotating) and its time, and the noise-shaping degree for 8-bit output.
extern int effect_lr_mode;
extern int effect_lr_delay_msec;
extern int noise_sharp_type;

// The delay alone (a NULL buffer clears its history) and noise shaping alone.
void effect_left_right_delay(int32 *buf, int32 count);
void init_ns_tap(void);
void ns_shaping8(int32 *buf, int32 count);
