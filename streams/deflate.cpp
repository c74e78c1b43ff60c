// Stand-in until the compressor is built: no handler can be opened.
#include "streams/deflate.h"

DeflateHandler open_deflate_handler(HandlerReadFunc, void *, int) { return nullptr; }
long zip_deflate(DeflateHandler, char *, long) { return 0; }
void close_deflate_handler(DeflateHandler) {}
