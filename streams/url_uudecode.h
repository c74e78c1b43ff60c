// Stream kind 11: decodes uuencoded lines read from another stream (the
// lines after "begin"; decoding stops at the empty-count line).
#pragma once
#include "streams/decode_stream.h"
#include "streams/url.h"

// When set, lines whose length does not fit their count byte first get
// "&lt;", "&gt;" and "&amp;" undone (uuencoded text that went through HTML).
extern int uudecode_unquote_html;

// With autoclose, closing it closes the reader.
UrlStream *url_uudecode_open(UrlStream *reader, int autoclose);

// The kind's operations; it has neither gets nor seek.
constexpr auto url_uudecode_read = decode_stream_read;
constexpr auto url_uudecode_fgetc = decode_stream_fgetc;
constexpr auto url_uudecode_tell = decode_stream_tell;
constexpr auto url_uudecode_close = decode_stream_close;
