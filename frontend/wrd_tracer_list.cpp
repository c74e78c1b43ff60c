// The tracers -W chooses from, by id letter.
#include "support/shared_tables.h"

WrdtMode *wrdt_list[] = {&null_wrdt_mode, nullptr};
