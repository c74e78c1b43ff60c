// The plain WRD tracer (-Wd): every WRD command of the playing song as
// one line in the script's own notation, through the interface.
#pragma once
#include "support/shared_tables.h"

extern WrdtMode dumb_wrdt_mode;
