// A reading-driver source that reaches up into output's headers: the
// reading driver's include tree must not find it, so this must not compile.
#include "player/output/effects.h"

void reading_driver_starts_the_effects() { init_effect(); }
