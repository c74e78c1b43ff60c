// Raw deflate compressor, levels 1 to 9.
#pragma once
#include "streams/decoder.h"

// The struct stays incomplete here, so callers hold only a pointer, and copied handlers share one
// state.
typedef struct DeflateHandler_t *DeflateHandler;

DeflateHandler open_deflate_handler(HandlerReadFunc read_func, void *user_val, int level);
long zip_deflate(DeflateHandler encoder, char *buff, long buff_size);
void close_deflate_handler(DeflateHandler encoder);
