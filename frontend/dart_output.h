// The default output device: plays through the amp-mixer with a ring of
// buffers; the mixer's callback reports each played buffer.
#pragma once
#include "support/shared_tables.h"

extern PlayMode dart_play_mode;
constexpr int DART_MAX_BUFFERS = 100;

// For tests: the counters the writer and the callback share.
struct DartState {
    int max_buffers, numout, buffcount, gohigh, offhigh;
    bool blocking, flushing, hipri, isplaying, open;
};
DartState dart_state(void);

// Frames handed to the mixer and not yet heard: the buffers it has not
// reported played, the oldest of which is playing and counts as half
// heard.  The engine asks it through the audio queue to act on what is
// heard rather than on what it has rendered.
int32 dart_unplayed_frames(void);
