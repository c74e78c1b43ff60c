// Stand-in until the explode decoder is merged: no handler opens, so zip
// members of method 6 fail to open.  Remove this file when it lands.
#include "streams/explode.h"

ExplodeHandler open_explode_handler(HandlerReadFunc, int, long, long, void *) { return nullptr; }
long explode(ExplodeHandler, char *, long) { return -1; }
void close_explode_handler(ExplodeHandler) {}
