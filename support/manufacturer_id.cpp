/*
 * Maps two-letter names, in either case, or two leading hex digits to an ID, ignoring later
 * characters; "7e" gives 7 * 16 + 14 = 126, unparsable text 0.
 */
#include "support/manufacturer_id.h"

#include <strings.h>

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int str2mID(const char *str) {
    if (strncasecmp(str, "gs", 2) == 0) return 0x41;
    if (strncasecmp(str, "xg", 2) == 0) return 0x43;
    if (strncasecmp(str, "gm", 2) == 0) return 0x7E;
    int hi = hex_digit(str[0]);
    if (hi < 0) return 0;
    int lo = hex_digit(str[1]);
    if (lo < 0) return 0;
    return hi * 16 + lo;
}
