// The driver's debug log: a file named by LARKSPIN_DRIVER_LOG, off when the
// setting is unset.  It is opened (and emptied) by the first command the
// library receives and stays open until the process ends.
#pragma once

void driver_log_open();
void driver_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
