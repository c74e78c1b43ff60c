// Stand-in until the effects are built: the chain leaves the audio as it is.
#include "player/synth/effects.h"

void do_effect(int32 *, int32) {}
void init_effect(void) {}
