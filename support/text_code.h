// The front of text-code conversion that every song and WRD text passes
// through before it is shown.
#pragma once
#include <cstdint>

// ocode: a code name, NULL for the console code, or WRD_TEXT_CODE.
#define WRD_TEXT_CODE (reinterpret_cast<const char *>(static_cast<intptr_t>(-1)))

void code_convert(char *in, char *out, int outsiz, const char *icode, const char *ocode);
void code_convert_japan(char *in, char *out, int n, const char *icode, const char *ocode);
void code_convert_dump(char *in, char *out, int n, const char *ocode);

// The two codes chosen on first use (NULL until then); for tests.
const char *console_text_code(void);
const char *wrd_text_code(void);
void reset_text_codes(void);
