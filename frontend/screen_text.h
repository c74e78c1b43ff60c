// Song text for the full-screen interface: titles, lyrics and messages come
// in the text code that -t chose, and a UTF-8 screen is given them in UTF-8.
#pragma once
#include <string>

// The text as the open screen should get it: converted from the song text
// code to UTF-8 when the screen shows UTF-8 and the code is a Japanese one,
// else unchanged (the screen then draws bytes of 0x80 and above as '?').
// Bytes the code does not know become '?'; a character cut short at the
// end is left out, never shown in half.
std::string screen_text(const char *text);

// The same conversion from a named character set (an iconv name); for tests.
std::string screen_text_from(const char *text, const char *charset);
