// A reading-driver source that calls up into output without its header:
// linked alone against the reading driver and below, it must not link.
void init_effect(void);

void reading_driver_starts_the_effects() { init_effect(); }
