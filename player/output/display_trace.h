// The display-trace queue: with a device that reports its timing, display
// calls wait until the audio reaches them; otherwise they run at once.
#pragma once
#include "support/shared_tables.h"

void init_midi_trace(void);
void push_midi_trace0(void (*f)(void));
void push_midi_trace1(void (*f)(int), int32 arg1);
void push_midi_trace2(void (*f)(int, int), int32 arg1, int32 arg2);
void push_midi_trace_ce(void (*f)(ControlEvent *), ControlEvent *ce);
void push_midi_time_vp(int32 start, void (*f)(void *), void *vp);
int32 trace_loop(void);
void trace_flush(void);
void trace_offset(int32 offset);
void set_trace_loop_hook(void (*f)(void));
int32 current_trace_samples(void);
int32 trace_wait_samples(void);
extern int32 trace_flush_flag;  // 1 while trace_flush runs
