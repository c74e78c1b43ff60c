// The note frequency table loader.  The file is plain text: numbers
// separated by commas or blanks fill freq_table from entry 0 upwards (Hz x
// 1000); a line holding '#' anywhere is a comment as a whole.
#include "player/song/freq_table_loader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "player/common/tables.h"

// The decimal value of a token: optional sign, leading digits; 0 without.
static int32 token_value(const char *tok) {
    const char *p = tok;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    int64 v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) v = static_cast<int64>(INT32_MAX) + 1;  // saturate, no overflow
    }
    v = neg ? -v : v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32>(v);
}

int32 load_table(char *file) {
    FILE *fp = fopen(file, "r");
    if (fp == nullptr) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't read %s %s\n", file, strerror(errno));
        return -1;
    }
    char line[1024];
    int i = 0;
    while (i < 128 && fgets(line, sizeof line, fp)) {
        if (strchr(line, '#')) continue;
        char *save = nullptr;
        for (char *tok = strtok_r(line, ", \n", &save); tok && i < 128; tok = strtok_r(nullptr, ", \n", &save))
            freq_table[i++] = token_value(tok);
    }
    fclose(fp);
    return 0;
}
