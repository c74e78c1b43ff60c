// The MCI command console: reads command strings and prints the replies.
#include <cstdio>

int main() {
    fprintf(stderr, "mcitalk: the media control layer is not built yet\n");
    return 1;
}
