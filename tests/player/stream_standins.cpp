// Stand-in until the stream library lands: a memory stream and the few
// stream and input-file calls the song readers make, so their tests can
// run.  Removed when the library is merged.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "streams/url.h"
#include "support/input_file.h"

char current_filename[1024];
int open_file_noise_mode = 0;
int url_errno = 0;

namespace {
// base must stay the first member: the callbacks receive a pointer to it and cast it back to the
// whole MemUrl. owned is the buffer to free on closing, or null when the memory belongs to the
// caller.
struct MemUrl {
    UrlStream base;
    const char *data;
    long size, pos;
    char *owned;
};

long mem_read(UrlStream *u, void *buf, long n) {
    auto *m = reinterpret_cast<MemUrl *>(u);
    // Limits the request to what is left: at position 6 of 10, asking for 8 bytes yields 4, and at
    // the end 0.
    long k = std::min(n, m->size - m->pos);
    if (k <= 0) return 0;
    memcpy(buf, m->data + m->pos, static_cast<size_t>(k));
    m->pos += k;
    return k;
}
int mem_fgetc(UrlStream *u) {
    auto *m = reinterpret_cast<MemUrl *>(u);
    // The unsigned cast returns byte 0xFF as 255, distinct from the -1 that marks the end.
    return m->pos < m->size ? static_cast<unsigned char>(m->data[m->pos++]) : -1;
}
// Returns the position before the move, not the new one, and clamps the target to the data. With
// size 10 and position 4, seeking 20 forward lands on 10 and returns 4.
long mem_seek(UrlStream *u, long off, int whence) {
    auto *m = reinterpret_cast<MemUrl *>(u);
    long old = m->pos;
    long p = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->size + off;
    m->pos = std::clamp(p, 0L, m->size);
    return old;
}
long mem_tell(UrlStream *u) { return reinterpret_cast<MemUrl *>(u)->pos; }
void mem_close(UrlStream *u) {
    auto *m = reinterpret_cast<MemUrl *>(u);
    free(m->owned);
    free(m);
}
}  // namespace

// Counts the byte before fetching it, so a call at the end of the data also uses up some of the
// read limit.
int url_fgetc(UrlStream *url) {
    if (url->nread >= url->readlimit) return -1;
    url->nread++;
    if (url->url_fgetc) return url->url_fgetc(url);
    unsigned char c;
    return url->url_read(url, &c, 1) == 1 ? c : -1;
}

long url_read(UrlStream *url, void *buff, long n) {
    if (url->nread >= url->readlimit) return 0;
    // Trims the request to the remaining allowance: with 90 bytes read and a limit of 100, asking
    // for 20 reads 10.
    if (url->nread + n > url->readlimit) n = static_cast<long>(url->readlimit - url->nread);
    long k = url->url_read(url, buff, n);
    if (k > 0) url->nread += static_cast<unsigned long>(k);
    return k;
}

// Repeats url_read because one call may deliver less than asked. The result falls short of n only
// when the data, or the limit, runs out or a read fails.
long url_nread(UrlStream *url, void *buff, long n) {
    long total = 0;
    while (total < n) {
        long k = url_read(url, static_cast<char *>(buff) + total, n - total);
        if (k <= 0) break;
        total += k;
    }
    return total;
}

char *url_expand_home_dir(char *filename) { return filename; }
int url_check_type(char *) { return -1; }

// calloc leaves the position, read count and owned pointer at zero. Reading therefore starts at
// the first byte, and closing does not free mem, which must outlive the returned file.
InputFile *open_with_mem(char *mem, long memlen, int) {
    auto *m = static_cast<MemUrl *>(calloc(1, sizeof(MemUrl)));
    m->base.type = URL_mem_t;
    m->base.url_read = mem_read;
    m->base.url_fgetc = mem_fgetc;
    m->base.url_seek = mem_seek;
    m->base.url_tell = mem_tell;
    m->base.url_close = mem_close;
    m->base.readlimit = URL_NO_LIMIT;
    m->data = mem;
    m->size = memlen;
    auto *tf = static_cast<InputFile *>(calloc(1, sizeof(InputFile)));
    tf->url = &m->base;
    return tf;
}

InputFile *open_file(char *name, int, int) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        errno = ENOENT;
        return nullptr;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The extra byte keeps the allocation size above zero for an empty file.
    char *copy = static_cast<char *>(malloc(bytes.size() + 1));
    memcpy(copy, bytes.data(), bytes.size());
    InputFile *tf = open_with_mem(copy, static_cast<long>(bytes.size()), 0);
    // Hands the copy to the stream, so mem_close releases it together with the MemUrl.
    reinterpret_cast<MemUrl *>(tf->url)->owned = copy;
    strncpy(current_filename, name, sizeof current_filename - 1);
    return tf;
}

void close_file(InputFile *tf) {
    if (tf == nullptr) return;
    // The stream is closed first, while tf can still be read to reach it.
    if (tf->url) tf->url->url_close(tf->url);
    free(tf);
}

long tf_read(void *buff, int size, int nitems, InputFile *tf) {
    if (size <= 0) return 0;
    // Counts whole items only: 10 bytes read with size 4 give 2, though the stream has moved by
    // all 10.
    return url_nread(tf->url, buff, static_cast<long>(size) * nitems) / size;
}

// Reads and discards instead of seeking, so skipped bytes count against the read limit. It stops
// quietly if the data ends early.
void skip(InputFile *tf, long len) {
    char buf[1024];
    while (len > 0) {
        long k = url_read(tf->url, buf, std::min<long>(len, sizeof buf));
        if (k <= 0) break;
        len -= k;
    }
}

long tf_seek(InputFile *tf, long offset, int whence) {
    long r = tf->url->url_seek ? tf->url->url_seek(tf->url, offset, whence) : -1;
    // A successful seek starts the read count afresh, which makes the full limit available again;
    // a failed one leaves it alone.
    if (r != -1) tf->url->nread = 0;
    return r;
}

long tf_tell(InputFile *tf) { return tf->url->url_tell ? tf->url->url_tell(tf->url) : -1; }

// The compressor is not built yet either: no handler can be made.
#include "streams/deflate.h"
// Returns null whatever the arguments, so callers take their path for a handler that could not be
// opened.
DeflateHandler open_deflate_handler(HandlerReadFunc, void *, int) { return nullptr; }
long zip_deflate(DeflateHandler, char *, long) { return 0; }
void close_deflate_handler(DeflateHandler) {}
