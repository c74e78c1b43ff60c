// Stand-in until the audio queue is built: no device position is known.
#include "player/output/audio_queue.h"

int32 aq_samples(void) { return -1; }
