// Stream kind 8: reads, lines, bytes and clamped seeks over a memory block.
#include "streams/url_mem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The position stays between 0 and memsiz: reads advance it by no more than what is left, and
// seeks clamp it. The other functions rely on this when they subtract the two.
struct URL_mem {
    UrlStream common;
    char *memory;
    long mempos, memsiz;
    int autofree;
};

URL_mem *mem(UrlStream *url) { return reinterpret_cast<URL_mem *>(url); }

long url_mem_read(UrlStream *url, void *buff, long n) {
    URL_mem *m = mem(url);
    // A negative n or a position at the end makes c zero or less, which returns 0 before the cast
    // to size_t could turn it into a huge length.
    long c = std::min(n, m->memsiz - m->mempos);
    if (c <= 0) return 0;
    memcpy(buff, m->memory + m->mempos, static_cast<size_t>(c));
    m->mempos += c;
    return c;
}

char *url_mem_gets(UrlStream *url, char *buff, int n) {
    URL_mem *m = mem(url);
    if (m->mempos >= m->memsiz) return nullptr;
    if (n <= 0) return buff;
    // One byte is kept for the terminator. The newline is copied too: from "ab\ncd" with n = 10
    // and '\n' as the newline code, c starts at 5 and is cut to 3, giving "ab\n". A line longer
    // than n - 1 is continued by the next call.
    long c = std::min<long>(n - 1, m->memsiz - m->mempos);
    const char *src = m->memory + m->mempos;
    if (const void *nl = memchr(src, url_newline_code, static_cast<size_t>(c)))
        c = static_cast<const char *>(nl) - src + 1;
    memcpy(buff, src, static_cast<size_t>(c));
    buff[c] = '\0';
    m->mempos += c;
    return buff;
}

int url_mem_fgetc(UrlStream *url) {
    URL_mem *m = mem(url);
    if (m->mempos >= m->memsiz) return -1;
    // The cast keeps a byte of 0xFF as 255; as a signed char it would look like the -1 that means
    // the end.
    return static_cast<unsigned char>(m->memory[m->mempos++]);
}

// Returns the position before the move, not 0 as the file stream does. Targets outside the block
// are clamped: with 10 bytes, SEEK_END plus 5 lands on 10. An unknown whence leaves the position
// alone.
long url_mem_seek(UrlStream *url, long offset, int whence) {
    URL_mem *m = mem(url);
    long ret = m->mempos, pos = m->mempos;
    if (whence == SEEK_SET)
        pos = offset;
    else if (whence == SEEK_CUR)
        pos += offset;
    else if (whence == SEEK_END)
        pos = m->memsiz + offset;
    m->mempos = std::clamp(pos, 0L, m->memsiz);
    return ret;
}

long url_mem_tell(UrlStream *url) { return mem(url)->mempos; }

void url_mem_close(UrlStream *url) {
    int save = errno;
    if (mem(url)->autofree) free(mem(url)->memory);
    free(url);
    errno = save;
}
}  // namespace

// The block is used in place, not copied, so it must outlive the stream. With autofree it must
// come from malloc, since closing passes it to free.
UrlStream *url_mem_open(char *memory, long memsiz, int autofree) {
    auto *url = reinterpret_cast<URL_mem *>(alloc_url(sizeof(URL_mem)));
    url->common.type = URL_mem_t;
    url->common.url_read = url_mem_read;
    url->common.url_gets = url_mem_gets;
    url->common.url_fgetc = url_mem_fgetc;
    url->common.url_seek = url_mem_seek;
    url->common.url_tell = url_mem_tell;
    url->common.url_close = url_mem_close;
    url->memory = memory;
    // A negative size becomes 0, because std::clamp in the seek needs its upper bound not to be
    // below its lower one.
    url->memsiz = memsiz < 0 ? 0 : memsiz;
    url->autofree = autofree;
    return &url->common;
}
