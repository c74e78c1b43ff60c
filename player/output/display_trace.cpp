// The display-trace queue: calls stamped with the output position at which
// they were made, run once the device reports that playback reached them.
// Only a device with MODE_TIMING and an interface that traces playing
// queue anything; otherwise every call runs at once.
#include "player/output/display_trace.h"

#include <climits>

#include "player/output/audio_queue.h"
#include "player/common/engine_options.h"
#include "player/wrd/wrd_dispatch.h"
#include "support/mblock.h"

namespace {

// One deferred display call: argc selects which members of both unions are live, and run_node
// dispatches on it alone, so each push function must set argc, function and arguments
// consistently.
struct MidiTraceNode {
    int32 start;  // due position; -1: run at once
    int32 argc;   // 0 f(), 1 f(x), 2 f(x, y), 3 f(pointer), 4 f(ControlEvent *)
    union {
        int32 args[2];
        // Only the pointer is kept, so what it points to must stay valid until the call runs.
        void *vp;
        ControlEvent ce;
    } a;
    union {
        void (*f0)(void);
        void (*f1)(int);
        void (*f2)(int, int);
        void (*fv)(void *);
        void (*fce)(ControlEvent *);
    } f;
    MidiTraceNode *next;
};

// Waiting calls form a FIFO from head to tail; spent nodes go to free_list, and all nodes come
// from pool.
struct MidiTrace {
    int32 offset;
    void (*loop_hook)(void);
    MidiTraceNode *head, *tail, *free_list;
    MemBlockPool pool;
};

MidiTrace midi_trace;
// Position seen by the last pass that left calls waiting and ran no ControlEvent call; trace_loop
// compares against it to notice a stalled device.
int32 lasttime = -1;

// With the interface closed the call is dropped, yet the callers still unlink its node.
void run_node(MidiTraceNode *p) {
    if (!ctl->opened) return;
    switch (p->argc) {
        case 0: p->f.f0(); break;
        case 1: p->f.f1(p->a.args[0]); break;
        case 2: p->f.f2(p->a.args[0], p->a.args[1]); break;
        case 3: p->f.fv(p->a.vp); break;
        case 4: p->f.fce(&p->a.ce); break;
        default: break;
    }
}

// The -1 given without MODE_TIMING makes push run the call immediately.
int32 trace_start_time(void) {
    return play_mode && (play_mode->flag & MODE_TIMING) ? current_sample : -1;
}

void send_refresh(void) {
    ControlEvent ce{EV_REFRESH, 0, 0, 0, 0};
    if (ctl->opened && ctl->event) ctl->event(&ce);
}

// Runs the call now or queues it.
void push(MidiTraceNode &n) {
    if (!ctl->trace_playing || n.start < 0) {
        run_node(&n);
        return;
    }
    MidiTraceNode *p = midi_trace.free_list;
    if (p)
        midi_trace.free_list = p->next;
    else
        p = static_cast<MidiTraceNode *>(new_segment(&midi_trace.pool, sizeof(MidiTraceNode)));
    *p = n;
    // The struct copy also overwrote the link, and a recycled node must not lead back into the
    // free list.
    p->next = nullptr;
    if (midi_trace.head == nullptr)
        midi_trace.head = midi_trace.tail = p;
    else
        midi_trace.tail = midi_trace.tail->next = p;
}

MidiTraceNode node(int32 start, int32 argc) {
    MidiTraceNode n{};
    n.start = start;
    n.argc = argc;
    return n;
}

}  // namespace

int32 trace_flush_flag = 0;

// Calls still queued are forgotten, not run; trace_flush is the way to run them.
void init_midi_trace(void) {
    midi_trace.offset = 0;
    trace_flush_flag = 0;
    midi_trace.loop_hook = nullptr;
    midi_trace.head = midi_trace.tail = midi_trace.free_list = nullptr;
    init_mblock(&midi_trace.pool);
    lasttime = -1;
}

void push_midi_trace0(void (*f)(void)) {
    if (f == nullptr) return;
    MidiTraceNode n = node(trace_start_time(), 0);
    n.f.f0 = f;
    push(n);
}

void push_midi_trace1(void (*f)(int), int32 arg1) {
    if (f == nullptr) return;
    MidiTraceNode n = node(trace_start_time(), 1);
    n.f.f1 = f;
    n.a.args[0] = arg1;
    push(n);
}

void push_midi_trace2(void (*f)(int, int), int32 arg1, int32 arg2) {
    if (f == nullptr) return;
    MidiTraceNode n = node(trace_start_time(), 2);
    n.f.f2 = f;
    n.a.args[0] = arg1;
    n.a.args[1] = arg2;
    push(n);
}

void push_midi_trace_ce(void (*f)(ControlEvent *), ControlEvent *ce) {
    if (f == nullptr) return;
    MidiTraceNode n = node(trace_start_time(), 4);
    n.f.fce = f;
    // Copied by value, so the caller's event may go away before the call runs.
    n.a.ce = *ce;
    push(n);
}

// Here the caller picks the due position; a negative one runs the call at once.
void push_midi_time_vp(int32 start, void (*f)(void *), void *vp) {
    if (f == nullptr) return;
    MidiTraceNode n = node(start, 3);
    n.f.fv = f;
    n.a.vp = vp;
    push(n);
}

int32 current_trace_samples(void) {
    int32 s = aq_samples();
    if (s == -1) return -1;
    return s + midi_trace.offset;
}

// Returns 1 while calls remain queued, else 0. Only the head is tested, so a call waits behind an
// earlier one with a later position.
int32 trace_loop(void) {
    if (midi_trace.loop_hook) midi_trace.loop_hook();
    if (midi_trace.head == nullptr) return 0;
    int32 cur = current_trace_samples();
    // With no known position, or tracing switched off, everything queued counts as due.
    if (cur == -1 || !ctl->trace_playing) cur = INT32_MAX;
    bool ran_ce = false;
    while (midi_trace.head && midi_trace.head->start <= cur) {
        if (cur <= 0) break;
        MidiTraceNode *p = midi_trace.head;
        run_node(p);
        if (p->argc == 4) ran_ce = true;
        // Read after the call has run, so anything it pushed behind the last node is still found.
        midi_trace.head = p->next;
        p->next = midi_trace.free_list;
        midi_trace.free_list = p;
    }
    // One refresh covers all the ControlEvent calls of this pass.
    if (ran_ce) send_refresh();
    if (midi_trace.head == nullptr) {
        midi_trace.tail = nullptr;
        return 0;
    }
    if (!ran_ce) {
        // A device stuck at one position still lets the waiting calls out.
        if (cur == lasttime) midi_trace.head->start--;
        lasttime = cur;
    }
    return 1;
}

// Runs every queued call in order, whatever its due position, then empties the queue; offset and
// loop hook stay.
void trace_flush(void) {
    trace_flush_flag = 1;
    wrd_midi_event(WCMD_SKIP_BEGIN, WRD_NOARG);
    while (midi_trace.head) {
        MidiTraceNode *p = midi_trace.head;
        run_node(p);
        midi_trace.head = p->next;
    }
    wrd_midi_event(WCMD_SKIP_END, WRD_NOARG);
    reuse_mblock(&midi_trace.pool);
    // The free list goes too, since its nodes live in the pool just recycled.
    midi_trace.head = midi_trace.tail = midi_trace.free_list = nullptr;
    send_refresh();
    trace_flush_flag = 0;
}

void trace_offset(int32 offset) { midi_trace.offset = offset; }

void set_trace_loop_hook(void (*f)(void)) { midi_trace.loop_hook = f; }

// Gives -1 for an empty queue and 0 when the head is due or the position unknown. With the head at
// 5000 and playback at 4200 it gives 800, which aq_wait_ticks caps at a fifth of the device queue.
int32 trace_wait_samples(void) {
    if (midi_trace.head == nullptr) return -1;
    int32 s = current_trace_samples();
    if (s == -1) return 0;
    // Widened first, so the subtraction cannot overflow.
    int64 w = static_cast<int64>(midi_trace.head->start) - s;
    return w < 0 ? 0 : static_cast<int32>(w);
}
