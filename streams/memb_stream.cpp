// Stream kind 100: a MemChainBuffer read through the stream interface.
#include "streams/memb_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>


namespace {
// Serves the bytes of a MemChainBuffer through the stream hooks that memb_open_stream installs.
// The read place is held twice, as the buffer's own cursor and as pos, so a hook that consumes
// bytes must move both. The cursor belongs to the buffer, so two streams over one buffer would
// disturb each other.
struct URL_memb {
    UrlStream common;
    MemChainBuffer *b;
    long pos;
    int autoclose;
};

URL_memb *memb_of(UrlStream *url) { return reinterpret_cast<URL_memb *>(url); }

long url_memb_read(UrlStream *url, void *buff, long n) {
    URL_memb *u = memb_of(url);
    long r = read_memb(u->b, static_cast<char *>(buff), n);
    if (r > 0) u->pos += r;
    return r;
}

int url_memb_fgetc(UrlStream *url) {
    URL_memb *u = memb_of(url);
    MemChainNode *p = u->b->cur;
    if (p == nullptr) return -1;
    // A loop, since several empty nodes may follow one another; pos restarts at 0 on entry because
    // an earlier pass may have left it at the node's end.
    while (p->pos == p->size) {
        if (p->next == nullptr) return -1;
        p = u->b->cur = p->next;
        p->pos = 0;
    }
    u->pos++;
    return static_cast<unsigned char>(p->base[p->pos++]);
}

long url_memb_seek(UrlStream *url, long offset, int whence) {
    URL_memb *u = memb_of(url);
    long ret = u->pos, target = 0;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = u->pos + offset;
    else if (whence == SEEK_END)
        target = u->b->total_size + offset;
    target = std::clamp(target, 0L, u->b->total_size);
    // Going back means starting over: from 40 to 30, the buffer is rewound, 30 bytes are skipped
    // and 40 is returned.
    if (target < u->pos) {
        rewind_memb(u->b);
        u->pos = 0;
    }
    u->pos += skip_read_memb(u->b, target - u->pos);
    return ret;
}

long url_memb_tell(UrlStream *url) { return memb_of(url)->pos; }

void url_memb_close(UrlStream *url) {
    int save = errno;
    URL_memb *u = memb_of(url);
    if (u->autoclose) {
        delete_memb(u->b);
        free(u->b);
    }
    free(url);
    errno = save;
}
}  // namespace

UrlStream *memb_open_stream(MemChainBuffer *b, int autoclose) {
    auto *url = reinterpret_cast<URL_memb *>(alloc_url(sizeof(URL_memb)));
    url->common.type = URL_buff_t;
    url->common.url_read = url_memb_read;
    url->common.url_fgetc = url_memb_fgetc;
    url->common.url_seek = url_memb_seek;
    url->common.url_tell = url_memb_tell;
    url->common.url_close = url_memb_close;
    // url_gets stays null from alloc_url, so lines are assembled byte by byte in the generic
    // url_gets.
    url->b = b;
    url->pos = 0;
    url->autoclose = autoclose;
    rewind_memb(b);
    return &url->common;
}
