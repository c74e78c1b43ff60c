// The MCI command console: sends each line typed as a command string and
// prints the reply and the text of the result.  A line must fit the
// 200-character command buffer; a longer one is refused whole rather than
// sent in pieces.  The end of the input ends the console.
#include <cstdio>
#include <cstring>

#include "platform/media.h"

namespace {
constexpr int LINE_SIZE = 200;

enum class Line { ok, too_long, end };

Line read_line(char *line) {
    int n = 0, c;
    while ((c = getchar()) != EOF && c != '\n') {
        if (n < LINE_SIZE - 1) {
            line[n++] = static_cast<char>(c);
            continue;
        }
        while ((c = getchar()) != EOF && c != '\n') {
        }
        return Line::too_long;
    }
    line[n] = '\0';
    return c == EOF && n == 0 ? Line::end : Line::ok;
}
}  // namespace

int main() {
    char line[LINE_SIZE], reply[LINE_SIZE];
    for (;;) {
        fputs("MCI>", stdout);
        fflush(stdout);
        const Line got = read_line(line);
        if (got == Line::end) return 0;
        if (got == Line::too_long) {
            fprintf(stderr, "mcitalk: a command line holds at most %d characters; line ignored\n", LINE_SIZE - 1);
            continue;
        }
        strcpy(reply, "Unchanged");
        const ULONG rc = mciSendString(line, reply, sizeof reply, 0, 0);
        printf("%s\n", reply);
        mciGetErrorString(rc, reply, sizeof reply);
        printf("Error <%s>\n", reply);
    }
}
