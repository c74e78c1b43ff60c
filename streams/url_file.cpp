// Stream kind 1 over the runtime's buffered files.  "-" is standard input,
// which can neither seek nor tell and is rewound instead of closed.
#include "streams/url_file.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// The common part must stay the first member: the other functions cast the UrlStream pointer they
// are given straight back to this struct, and closing frees the whole of it through that same
// pointer.
struct URL_file {
    UrlStream common;
    FILE *fp;
};

// A short count is not an error. Bytes that arrived before a failure are returned, and -1 comes
// only when nothing was read and the error flag is set; a plain end of input gives 0.
long url_file_read(UrlStream *url, void *buff, long n) {
    FILE *fp = reinterpret_cast<URL_file *>(url)->fp;
    size_t r = fread(buff, 1, static_cast<size_t>(n), fp);
    if (r == 0 && ferror(fp)) {
        url_errno = errno;
        return -1;
    }
    return static_cast<long>(r);
}

char *url_file_gets(UrlStream *url, char *buff, int n) {
    // With no room even for the terminator, the buffer comes back untouched and non-null, so the
    // caller does not take it for the end of input.
    if (n <= 0) return buff;
    return fgets(buff, n, reinterpret_cast<URL_file *>(url)->fp);
}

int url_file_fgetc(UrlStream *url) {
    int c = getc(reinterpret_cast<URL_file *>(url)->fp);
    return c == EOF ? -1 : c;
}

long url_file_seek(UrlStream *url, long offset, int whence) {
    if (fseek(reinterpret_cast<URL_file *>(url)->fp, offset, whence) != 0) {
        url_errno = errno;
        return -1;
    }
    return 0;
}

long url_file_tell(UrlStream *url) { return ftell(reinterpret_cast<URL_file *>(url)->fp); }

void url_file_close(UrlStream *url) {
    // Closing and freeing can change errno, so a caller that closes a stream while handling an
    // error still finds its own value afterwards.
    int save = errno;
    FILE *fp = reinterpret_cast<URL_file *>(url)->fp;
    if (fp == stdin)
        rewind(stdin);
    else
        fclose(fp);
    free(url);
    errno = save;
}

UrlStream *file_stream(FILE *fp) {
    auto *url = reinterpret_cast<URL_file *>(alloc_url(sizeof(URL_file)));
    url->common.type = URL_file_t;
    url->common.url_read = url_file_read;
    url->common.url_gets = url_file_gets;
    url->common.url_fgetc = url_file_fgetc;
    url->common.url_close = url_file_close;
    if (fp != stdin) {
        url->common.url_seek = url_file_seek;
        url->common.url_tell = url_file_tell;
    }
    url->fp = fp;
    return &url->common;
}

// Sets both error variables. The 0 it returns is of no interest; it lets callers write the call
// and the nullptr result as one comma expression.
int fail(int e) {
    errno = url_errno = e;
    return 0;
}
}  // namespace

UrlModule URL_module_file = {URL_file_t, name_file_check, nullptr, url_file_open, nullptr};

int name_file_check(char *s) {
    if (s[0] == '/' || strncasecmp(s, "file:", 5) == 0) return 1;
    // "scheme:/..." (a URL, or a drive letter before ":/") is not a file.
    for (const char *p = s; *p && *p != '/'; p++)
        if (*p == ':') return p[1] == '/' ? 0 : 1;
    return 1;
}

UrlStream *url_file_open(char *fname) {
    if (strcmp(fname, "-") == 0) return file_stream(stdin);
    // The test for "-" came before the prefix is cut, so "file:-" goes on to fopen as a name and
    // does not become standard input.
    if (strncasecmp(fname, "file:", 5) == 0) fname += 5;
    if (*fname == '\0') return fail(ENOENT), nullptr;
    char *path = url_expand_home_dir(fname);
    // The home expansion cuts what does not fit; such a name must not
    // open a shorter one.
    if (strlen(path) >= PATH_MAX) return fail(ENAMETOOLONG), nullptr;
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) return fail(errno), nullptr;
    struct stat st;
    // On Linux, fopen for reading succeeds on a directory and only the reads fail, so directories
    // are turned away here. Testing the open descriptor examines the very file that was opened.
    // The error is set after fclose, which could otherwise overwrite it.
    if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(fp);
        return fail(EISDIR), nullptr;
    }
    return file_stream(fp);
}
