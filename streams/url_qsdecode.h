// Stream kind 13: decodes quoted-printable text read from another stream.
#pragma once
#include "streams/decode_stream.h"
#include "streams/url.h"

// With autoclose, closing it closes the reader.
UrlStream *url_qsdecode_open(UrlStream *reader, int autoclose);

// The kind's operations; it has neither gets nor seek.
constexpr auto url_qsdecode_read = decode_stream_read;
constexpr auto url_qsdecode_fgetc = decode_stream_fgetc;
constexpr auto url_qsdecode_tell = decode_stream_tell;
constexpr auto url_qsdecode_close = decode_stream_close;
