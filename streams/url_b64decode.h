// Stream kind 12: decodes Base64 text read from another stream.
#pragma once
#include "streams/decode_stream.h"
#include "streams/url.h"

// With autoclose, closing it closes the reader.
UrlStream *url_b64decode_open(UrlStream *reader, int autoclose);

// The kind's operations; it has neither gets nor seek.
constexpr auto url_b64decode_read = decode_stream_read;
constexpr auto url_b64decode_fgetc = decode_stream_fgetc;
constexpr auto url_b64decode_tell = decode_stream_tell;
constexpr auto url_b64decode_close = decode_stream_close;
