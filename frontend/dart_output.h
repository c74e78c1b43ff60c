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
