// A voice-side source that reaches up into the dispatch's headers: the
// voice side's include tree must not find it, so this must not compile.
#include "player/dispatch/event_dispatch.h"

int voice_side_reads_the_dispatch() { return DEFAULT_AMPLIFICATION; }
