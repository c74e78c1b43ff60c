// A stream kind for tests: serves fixed bytes in configurable read sizes,
// optionally fails the first read with EINTR, and has fgetc, seek and tell
// only when asked, so the generic operations can be driven down each path.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "streams/url.h"

struct TestKindOptions {
    std::vector<long> read_sizes;  // per call, the last one repeats; empty: all asked
    bool eintr_first = false;
    bool with_fgetc = false;
    bool with_gets = false;
    bool with_tell = false;
    bool with_seek = false;
};

struct TestKind {
    UrlStream common;
    std::string *data;
    size_t pos;
    TestKindOptions *opt;
    size_t calls;
    int *kind_reads;  // bytes handed out by the kind's read and fgetc, summed
};

inline TestKind *test_kind(UrlStream *u) { return reinterpret_cast<TestKind *>(u); }

inline long test_kind_read(UrlStream *u, void *buff, long n) {
    TestKind *t = test_kind(u);
    size_t call = t->calls++;
    if (call == 0 && t->opt->eintr_first) {
        errno = EINTR;
        return -1;
    }
    long want = n;
    if (!t->opt->read_sizes.empty()) {
        size_t i = std::min(call - (t->opt->eintr_first ? 1 : 0), t->opt->read_sizes.size() - 1);
        want = std::min(want, t->opt->read_sizes[i]);
    }
    long c = std::min<long>(want, static_cast<long>(t->data->size() - t->pos));
    memcpy(buff, t->data->data() + t->pos, static_cast<size_t>(c));
    t->pos += static_cast<size_t>(c);
    *t->kind_reads += static_cast<int>(c);
    return c;
}

inline int test_kind_fgetc(UrlStream *u) {
    TestKind *t = test_kind(u);
    if (t->pos >= t->data->size()) return -1;
    ++*t->kind_reads;
    return static_cast<unsigned char>((*t->data)[t->pos++]);
}

inline char *test_kind_gets(UrlStream *u, char *buff, int n) {
    TestKind *t = test_kind(u);
    if (t->pos >= t->data->size()) return nullptr;
    if (n <= 0) return buff;
    size_t i = 0;
    while (i + 1 < static_cast<size_t>(n) && t->pos < t->data->size()) {
        char c = (*t->data)[t->pos++];
        buff[i++] = c;
        if (c == '\n') break;
    }
    buff[i] = '\0';
    *t->kind_reads += static_cast<int>(i);
    return buff;
}

inline long test_kind_tell(UrlStream *u) { return static_cast<long>(test_kind(u)->pos); }

inline long test_kind_seek(UrlStream *u, long off, int whence) {
    TestKind *t = test_kind(u);
    long base = whence == 0 ? 0 : whence == 1 ? static_cast<long>(t->pos) : static_cast<long>(t->data->size());
    long p = base + off;
    if (p < 0 || p > static_cast<long>(t->data->size())) return -1;
    t->pos = static_cast<size_t>(p);
    return 0;
}

inline void test_kind_close(UrlStream *u) { free(u); }

// The caller keeps data, opt and counter alive while the stream is open.
inline UrlStream *open_test_kind(std::string *data, TestKindOptions *opt, int *kind_reads) {
    auto *t = reinterpret_cast<TestKind *>(alloc_url(sizeof(TestKind)));
    t->common.type = 50;
    t->common.url_read = test_kind_read;
    t->common.url_close = test_kind_close;
    if (opt->with_fgetc) t->common.url_fgetc = test_kind_fgetc;
    if (opt->with_gets) t->common.url_gets = test_kind_gets;
    if (opt->with_tell) t->common.url_tell = test_kind_tell;
    if (opt->with_seek) t->common.url_seek = test_kind_seek;
    t->data = data;
    t->opt = opt;
    t->kind_reads = kind_reads;
    return &t->common;
}
