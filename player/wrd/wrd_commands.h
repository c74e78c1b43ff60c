// The vocabulary of WRD scripts: command names, number forms, argument
// lists, and the ME_WRD events each command leaves in the song.
#pragma once
#include <string>
#include <vector>

#include "player/wrd/wrd_codes.h"
#include "player/wrd/wrd_reader.h"

// Code of an upper-cased name; 0 for an unknown one.
int cmdlookup(const char *name);

// Items end at ',' or ';'; at most max are taken and the rest of the text
// is dropped; the result always holds max items (empty past those found).
std::vector<std::string> wrd_split(const std::string &text, int max, int *found);

// The number forms of the argument lists, clamped to the int range.
int wrd_dec(const std::string &s);                  // the runtime's decimal conversion
int wrd_atoi(const std::string &s, int default_v);  // from the first digit; default_v without one
int wrd_hexval(const std::string &s);               // [-]hex digits; 32767 for an empty text
int wrd_eint(const std::string &s);                 // 32767 empty, "$hex", else decimal

// The events of one command of the reading loop: an '@' command (codes
// 5..39) or a '^' extension command (40..54).
void wrd_translate_command(WrdStepTracker *wt, int code, const std::string &args);
void wrd_translate_extension(WrdStepTracker *wt, int code, const std::string &args);
