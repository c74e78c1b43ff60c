// Decoders of the LZH methods ("-lh1-" to "-lh6-", "-lzs-", "-lz5-").
#pragma once
#include "streams/decoder.h"

typedef struct LzhDecodeHandler_t *LzhDecodeHandler;

LzhDecodeHandler open_unlzh_handler(HandlerReadFunc read_func, const char *method, long compsize, long origsize,
                                    void *user_val);
long unlzh(LzhDecodeHandler decoder, char *buff, long buff_size);
void close_unlzh_handler(LzhDecodeHandler decoder);
