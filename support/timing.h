// Sleeping and the wall clock.
#pragma once

namespace lrk {
// Named as the player calls it; kept apart from the C library's usleep.
int usleep(unsigned long usec);
}  // namespace lrk

double get_current_calender_time(void);
