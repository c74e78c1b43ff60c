// Stream kind 10: keeps what it reads from another stream so that a stream
// without seek can be read again from the start or sought within.
#pragma once
#include "streams/url.h"

// With autoclose, closing it closes the source.  Over a caching stream with
// autoclose, that stream is restarted (cache dropped) instead.
UrlStream *url_cache_open(UrlStream *url, int autoclose);
// Removes seek: cached bytes are served once more, then the source directly.
void url_cache_disable(UrlStream *url);
// Closes the source when autoclose is set and forgets it.
void url_cache_detach(UrlStream *url);
