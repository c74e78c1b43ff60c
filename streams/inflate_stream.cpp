// Stream kind 99: the decoded bytes of raw deflate data read from another
// stream, optionally limited to a number of compressed bytes.
#include <cerrno>
#include <cstdlib>

#include "streams/inflate.h"

namespace {

// Wraps a compressed source in a UrlStream whose reads return inflated bytes. url_inflate_open
// ties the two together: it gives the decoder url_inflate_read_func as callback, with the
// URL_inflate itself as user value. A read then runs from url_inflate_read into zip_inflate, which
// gets its compressed input through that callback. Since common is the first member, one pointer
// serves both as UrlStream and as URL_inflate.
struct URL_inflate {
    UrlStream common;
    InflateHandler decoder;
    UrlStream *instream;
    long compsize;  // compressed bytes still to read; -1: no limit
    long pos;       // decoded bytes delivered
    int autoclose;
};

long url_inflate_read_func(char *buf, long size, void *v) {
    auto *urlp = static_cast<URL_inflate *>(v);
    if (urlp->compsize == -1) return url_read(urlp->instream, buf, size);
    // A used-up limit reads as end of input. With compsize 1000 and requests of 600, the calls
    // fetch 600, then 400, then return 0, provided the source delivers in full.
    if (urlp->compsize == 0) return 0;
    long n = size < urlp->compsize ? size : urlp->compsize;
    n = url_read(urlp->instream, buf, n);
    if (n > 0) urlp->compsize -= n;
    return n;
}

long url_inflate_read(UrlStream *url, void *buff, long n) {
    auto *urlp = reinterpret_cast<URL_inflate *>(url);
    long r = zip_inflate(urlp->decoder, static_cast<char *>(buff), n);
    if (r > 0) urlp->pos += r;
    return r;
}

long url_inflate_tell(UrlStream *url) { return reinterpret_cast<URL_inflate *>(url)->pos; }

void url_inflate_close(UrlStream *url) {
    int save_errno = errno;
    auto *urlp = reinterpret_cast<URL_inflate *>(url);
    // The decoder goes before the source it reads from.
    if (urlp->decoder != nullptr) close_inflate_handler(urlp->decoder);
    if (urlp->autoclose) url_close(urlp->instream);
    free(url);
    errno = save_errno;
}

}  // namespace

UrlStream *url_inflate_open(UrlStream *instream, long compsize, int autoclose) {
    auto *urlp = reinterpret_cast<URL_inflate *>(alloc_url(sizeof(URL_inflate)));
    if (urlp == nullptr) {
        if (autoclose) url_close(instream);
        url_errno = errno;
        return nullptr;
    }
    urlp->common.type = URL_inflate_t;
    urlp->common.url_read = url_inflate_read;
    urlp->common.url_gets = nullptr;
    urlp->common.url_fgetc = nullptr;
    urlp->common.url_seek = nullptr;
    urlp->common.url_tell = url_inflate_tell;
    urlp->common.url_close = url_inflate_close;
    urlp->decoder = nullptr;
    urlp->instream = instream;
    // Any negative size means no limit, not a count that never reaches 0.
    urlp->compsize = compsize < 0 ? -1 : compsize;
    urlp->pos = 0;
    urlp->autoclose = autoclose;

    // Cleared so that a failed decoder open does not report an older error through url_errno.
    errno = 0;
    urlp->decoder = open_inflate_handler(url_inflate_read_func, urlp);
    if (urlp->decoder == nullptr) {
        if (autoclose) url_close(instream);
        free(urlp);
        url_errno = errno;
        return nullptr;
    }
    return &urlp->common;
}
