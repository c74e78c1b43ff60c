// The program version shown by the banner, the help text and the screen.
#pragma once

extern const char *larkspin_version;
void interesting_message(void);
