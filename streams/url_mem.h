// Stream kind 8: a block of memory read as a stream.
#pragma once
#include "streams/url.h"

// With autofree, closing the stream frees the block.
UrlStream *url_mem_open(char *memory, long memsiz, int autofree);
