// Stand-in until the effects are built: the chain leaves the audio as it is.
#include "player/synth/effects.h"

void do_effect(int32 *, int32) {}
void init_effect(void) {}

int effect_lr_mode = -1;
int effect_lr_delay_msec = 25;
int noise_sharp_type = 0;
