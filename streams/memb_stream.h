// Stream kind 100: a chained memory buffer read through the stream
// interface.
#pragma once
#include "streams/url.h"
#include "support/memb.h"

// A stream over the buffer, rewound.  With autoclose, closing the stream
// deletes the buffer and frees its (heap-allocated) record.
UrlStream *memb_open_stream(MemChainBuffer *b, int autoclose);
