// The driver's debug log: a file named by LARKSPIN_DRIVER_LOG, off when the
// setting is unset.  It is opened (and emptied) by the first command the
// library receives and stays open until the process ends.
#pragma once
#include <string>

void driver_log_open();
void driver_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A caller's text (an element name) as one line of the log: control bytes
// and the backslash written as escapes, so it cannot end or fake a line
// nor reach a terminal that shows the log.
std::string log_text(const char *text);
