// The input callback every decoder handler is opened with: places at most
// size bytes into buf; 0 at the end, -1 on error.
#pragma once

typedef long (*HandlerReadFunc)(char *buf, long size, void *user_val);
