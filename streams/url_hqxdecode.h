// Stream kind 14: decodes BinHex 4.0 text (after its starting ':') read
// from another stream, run-length escapes included.
#pragma once
#include "streams/decode_stream.h"
#include "streams/url.h"

// data_only: the data fork alone; else a MacBinary-style image (a 128-byte
// header, then the data and resource forks, each padded to 128 bytes).
// With autoclose, closing it closes the reader.
UrlStream *url_hqxdecode_open(UrlStream *reader, int data_only, int autoclose);

// The kind's operations; it has neither gets nor seek.
constexpr auto url_hqxdecode_read = decode_stream_read;
constexpr auto url_hqxdecode_fgetc = decode_stream_fgetc;
constexpr auto url_hqxdecode_tell = decode_stream_tell;
constexpr auto url_hqxdecode_close = decode_stream_close;
