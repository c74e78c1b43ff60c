// Stand-in until the deflate compressor is built: no handler can be made,
// so the in-memory copy of a song file is never taken.
#include "streams/deflate.h"

DeflateHandler open_deflate_handler(HandlerReadFunc, void *, int) { return nullptr; }
long zip_deflate(DeflateHandler, char *, long) { return 0; }
void close_deflate_handler(DeflateHandler) {}
