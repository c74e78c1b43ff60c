// What the two text tracers share: the texts of WRD string values, the
// stream they write to, and the report lines of the commands that both
// only report.
#pragma once
#include <cstdio>
#include <string>

#include "support/shared_tables.h"

// The text of a WRD string value without its type byte; "" when none.
const char *wrd_event2string(int id);

// Standard output, or standard error while the audio goes to standard
// output ("-o -").
FILE *wrd_tracer_stream(void);

// A script's text as the console may show it: converted from its code
// (NULL icode: detected) to ocode (NULL: the console's, WRD_TEXT_CODE),
// with every control character written as a blank, so that no text of a
// script reaches the terminal as an escape sequence.
std::string wrd_display_text(const char *text, const char *icode, const char *ocode);
// The same without conversion.
std::string wrd_blank_controls(const std::string &s);

// The values of one apply call, numbered from 1; a value past the count
// given shows as "*".
struct WrdValues {
    int argc;
    const int32 *args;
    bool has(int i) const { return i >= 1 && i <= argc; }
    int32 at(int i) const { return args[i - 1]; }
    std::string dec(int i) const;
    std::string dec_or_star(int i) const;  // "*" also for 32767
    std::string text(int i) const;         // the value's string, controls blanked
};

// The report line of a command that both tracers show the same way; false
// for the others.  INKEY and INKEY_END lines are here, their flags are
// each tracer's own.
bool wrd_report_line(int cmd, const WrdValues &v, std::string &line);
