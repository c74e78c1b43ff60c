/*
 * Sleeps by calling select with no descriptors and only a timeout, and reads the wall clock as
 * seconds with a microsecond fraction.
 */
#include "support/timing.h"

#include <sys/select.h>
#include <sys/time.h>

namespace lrk {
int usleep(unsigned long usec) {
    struct timeval tv;
    // The split keeps tv_usec below one million: 2500000 becomes 2 and 500000.
    tv.tv_sec = static_cast<time_t>(usec / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(usec % 1000000);
    select(0, nullptr, nullptr, nullptr, &tv);
    return 0;
}
}  // namespace lrk

double get_current_calender_time(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}
