// The player program's entry point.
#include "frontend/larkspin_main.h"

int main(int argc, char **argv) { return larkspin_main(argc, argv); }
