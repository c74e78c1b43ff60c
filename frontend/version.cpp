#include "frontend/version.h"

#include <cstdio>

const char *larkspin_version = "2.7.0";

void interesting_message(void) {
    printf("\n"
           " Larkspin++ version %s -- MIDI to WAVE converter and player\n"
           " Copyright (C) the Larkspin developers.\n"
           "\n"
           " This program is free software; you can redistribute it and/or modify\n"
           " it under the terms of its licence. It comes with NO WARRANTY.\n"
           "\n",
           larkspin_version);
}
