// Stand-in until the decoder is built: no handler can be opened.
#include "streams/inflate.h"

InflateHandler open_inflate_handler(HandlerReadFunc, void *) { return nullptr; }
long zip_inflate(InflateHandler, char *, long) { return -1; }
void close_inflate_handler(InflateHandler) {}
UrlStream *url_inflate_open(UrlStream *, long, int) { return nullptr; }
