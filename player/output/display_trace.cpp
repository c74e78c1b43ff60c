// Stand-in until the trace queue is built: every call runs at once.
#include "player/output/display_trace.h"

int32 trace_flush_flag = 0;

void init_midi_trace(void) {}
void push_midi_trace0(void (*f)(void)) {
    if (f) f();
}
void push_midi_trace1(void (*f)(int), int32 a) {
    if (f) f(a);
}
void push_midi_trace2(void (*f)(int, int), int32 a, int32 b) {
    if (f) f(a, b);
}
void push_midi_trace_ce(void (*f)(ControlEvent *), ControlEvent *ce) {
    if (f) f(ce);
}
void push_midi_time_vp(int32, void (*f)(void *), void *vp) {
    if (f) f(vp);
}
int32 trace_loop(void) { return 0; }
void trace_flush(void) {}
void trace_offset(int32) {}
void set_trace_loop_hook(void (*)(void)) {}
int32 current_trace_samples(void) { return -1; }
int32 trace_wait_samples(void) { return -1; }
