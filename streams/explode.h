// Decoder of zip's "imploded" members (method 6), four variants.
#pragma once
#include "streams/decoder.h"

typedef struct ExplodeHandler_t *ExplodeHandler;

ExplodeHandler open_explode_handler(HandlerReadFunc read_func, int method, long compsize, long origsize,
                                    void *user_val);
long explode(ExplodeHandler decoder, char *decode_buff, long decode_buff_size);
void close_explode_handler(ExplodeHandler decoder);
