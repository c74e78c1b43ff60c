// The WRD tracers that are chosen by their letters but not
// built yet: each fails to open with the usual message.
#pragma once
#include "support/shared_tables.h"

extern WrdtMode tty_wrdt_mode;
extern WrdtMode dumb_wrdt_mode;
