// The player program's entry point.
#include <cstdio>

#include "frontend/version.h"

int main(int argc, char **argv) {
    (void)argv;
    if (argc == 1) {
        interesting_message();
        return 0;
    }
    fprintf(stderr, "larkspin: playing is not built yet\n");
    return 1;
}
