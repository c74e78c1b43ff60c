// User commands while a song plays, loads or drains.
#pragma once
#include "support/shared_tables.h"

// One poll of the interface while loading or draining; a stop code is
// passed upward.
int check_apply_control(void);
