// Definitions of the globals that every subsystem shares.  Option variables
// live beside the Part that reads them; only the tables live here.
#include "support/shared_tables.h"

PlayMode *play_mode = nullptr;
ControlMode *ctl = &stderr_control_mode;
WrdtMode *wrdt = nullptr;  // start-up chooses; the WRD layer holds the null tracer
volatile int intr = 0;

static ToneBank standard_tonebank;
static ToneBank standard_drumset;
ToneBank *tonebank[128] = {&standard_tonebank};
ToneBank *drumset[128] = {&standard_drumset};

const char *output_text_code = nullptr;
