// Stand-in until the explode, LZH and deflate coders are merged: no handler
// opens, so such members fail to open and in-memory compression keeps the
// bytes as they are.  Remove this file when those coders land.
#include "streams/deflate.h"
#include "streams/explode.h"
#include "streams/lzh_decode.h"

ExplodeHandler open_explode_handler(HandlerReadFunc, int, long, long, void *) { return nullptr; }
long explode(ExplodeHandler, char *, long) { return -1; }
void close_explode_handler(ExplodeHandler) {}
LzhDecodeHandler open_unlzh_handler(HandlerReadFunc, const char *, long, long, void *) { return nullptr; }
long unlzh(LzhDecodeHandler, char *, long) { return -1; }
void close_unlzh_handler(LzhDecodeHandler) {}
DeflateHandler open_deflate_handler(HandlerReadFunc, void *, int) { return nullptr; }
long zip_deflate(DeflateHandler, char *, long) { return -1; }
void close_deflate_handler(DeflateHandler) {}
