// Conversion of NUL-terminated texts between the Japanese codes JIS
// (ISO-2022-JP), EUC-JP and Shift_JIS, with a guesser for the input code.
#pragma once

// outsiz -1: 6 x strlen(in) + 1; 0: in is returned untouched.  With out
// NULL the result is copied back over in.
char *nkf_convert(char *in, char *out, int outsiz, const char *icode, const char *ocode);
char *nkf_conv(char *in, char *out, const char *ocode);
int check_kanji_code(const char *text);
