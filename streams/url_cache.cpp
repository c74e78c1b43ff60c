// Stream kind 10.  Three states, entered only in this order: caching (seek
// present), draining (seek removed, cached bytes still served) and passing
// through (cache dropped, the source read directly).  The chained buffer's
// read position always equals the stream's position while caching.
#include "streams/url_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/memb.h"

namespace {
struct URL_cache {
    UrlStream common;
    UrlStream *reader;
    int memb_ok;  // caching on
    MemChainBuffer b;
    long pos;
    int autoclose;
};

URL_cache *cache(UrlStream *url) { return reinterpret_cast<URL_cache *>(url); }

void drop_cache(URL_cache *u) {
    if (u->memb_ok) delete_memb(&u->b);
    u->memb_ok = 0;
}

// Reads from the source into buff and, while caching, appends it to the
// cache with the read position kept at its end.
long fill_from_source(URL_cache *u, char *buff, long n) {
    long r = url_read(u->reader, buff, n);
    if (r > 0) {
        if (u->memb_ok) {
            push_memb(&u->b, buff, r);
            skip_read_memb(&u->b, r);
        }
        u->pos += r;
    }
    return r;
}

// 1 when the stream reads past the cache from now on.
bool past_cache(URL_cache *u) {
    if (!u->memb_ok) return true;
    if (u->pos < u->b.total_size) return false;
    if (u->common.url_seek == nullptr) drop_cache(u);
    return true;
}

long url_cache_read(UrlStream *url, void *buff, long n) {
    URL_cache *u = cache(url);
    if (u->reader == nullptr) return 0;
    if (!past_cache(u)) {
        long c = read_memb(&u->b, static_cast<char *>(buff), std::min(n, u->b.total_size - u->pos));
        u->pos += c;
        return c;
    }
    return fill_from_source(u, static_cast<char *>(buff), n);
}

int url_cache_fgetc(UrlStream *url) {
    unsigned char c;
    URL_cache *u = cache(url);
    if (u->reader == nullptr) return -1;
    if (!past_cache(u)) {
        if (read_memb(&u->b, reinterpret_cast<char *>(&c), 1) != 1) return -1;
        u->pos++;
        return c;
    }
    int ch = url_getc(u->reader);
    if (ch == -1) return -1;
    c = static_cast<unsigned char>(ch);
    if (u->memb_ok) {
        push_memb(&u->b, reinterpret_cast<char *>(&c), 1);
        skip_read_memb(&u->b, 1);
    }
    u->pos++;
    return c;
}

// Reads and caches source bytes until the position reaches target (or
// without a target, to the end).
void cache_forward(URL_cache *u, long target) {
    char tmp[8192];
    while (target < 0 || u->pos < target) {
        long want = target < 0 ? static_cast<long>(sizeof tmp) : std::min<long>(sizeof tmp, target - u->pos);
        if (fill_from_source(u, tmp, want) <= 0) break;
    }
}

long url_cache_seek(UrlStream *url, long offset, int whence) {
    URL_cache *u = cache(url);
    long ret = u->pos, target;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = u->pos + offset; break;
    case SEEK_END:
        if (u->reader) {
            u->pos += skip_read_memb(&u->b, u->b.total_size - u->pos);
            cache_forward(u, -1);
        }
        target = u->b.total_size + offset;
        break;
    default: errno = url_errno = EPERM; return -1;
    }
    if (target < 0) target = 0;
    if (target < u->pos) {
        rewind_memb(&u->b);
        u->pos = 0;
    }
    u->pos += skip_read_memb(&u->b, std::min(target, u->b.total_size) - u->pos);
    if (u->pos < target && u->reader) cache_forward(u, target);
    return ret;
}

long url_cache_tell(UrlStream *url) { return cache(url)->pos; }

void url_cache_close(UrlStream *url) {
    int save = errno;
    URL_cache *u = cache(url);
    if (u->autoclose && u->reader) url_close(u->reader);
    drop_cache(u);
    free(url);
    errno = save;
}

void start_caching(URL_cache *u, UrlStream *source, int autoclose) {
    u->common.type = URL_cache_t;
    u->common.url_read = url_cache_read;
    u->common.url_gets = nullptr;
    u->common.url_fgetc = url_cache_fgetc;
    u->common.url_seek = url_cache_seek;
    u->common.url_tell = url_cache_tell;
    u->common.url_close = url_cache_close;
    u->reader = source;
    u->memb_ok = 1;
    init_memb(&u->b);
    u->pos = 0;
    u->autoclose = autoclose;
}
}  // namespace

UrlStream *url_cache_open(UrlStream *url, int autoclose) {
    if (url->type == URL_cache_t && autoclose) {
        URL_cache *u = cache(url);
        drop_cache(u);
        start_caching(u, u->reader, autoclose);
        return url;
    }
    auto *u = reinterpret_cast<URL_cache *>(alloc_url(sizeof(URL_cache)));
    start_caching(u, url, autoclose);
    return &u->common;
}

void url_cache_disable(UrlStream *url) {
    if (url->type == URL_cache_t) url->url_seek = nullptr;
}

void url_cache_detach(UrlStream *url) {
    if (url->type != URL_cache_t) return;
    URL_cache *u = cache(url);
    if (u->autoclose && u->reader) url_close(u->reader);
    u->reader = nullptr;
}
