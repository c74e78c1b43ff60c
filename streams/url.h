// The stream record every input is read through, the registry of the kinds
// that name their input, and the generic operations on a stream.
#pragma once
#include <cstddef>

// Kind numbers.
enum {
    URL_file_t = 1,
    URL_dir_t = 2,
    URL_pipe_t = 7,
    URL_mem_t = 8,
    URL_cache_t = 10,
    URL_uudecode_t = 11,
    URL_b64decode_t = 12,
    URL_qsdecode_t = 13,
    URL_hqxdecode_t = 14,
    URL_arc_t = 17,
    URL_inflate_t = 99,
    URL_buff_t = 100,
};

// url_errno codes of the library itself; lower values are errno values.
enum {
    URLERR_NONE = 10000,
    URLERR_NOURL = 10001,
    URLERR_OPERM = 10002,
    URLERR_CANTOPEN = 10003,
    URLERR_IURLF = 10004,
    URLERR_URLTOOLONG = 10005,
    URLERR_NOMAILADDR = 10006,
};

constexpr unsigned long URL_NO_LIMIT = 0x7FFFFFFF;

struct UrlStream {
    int type;
    long (*url_read)(UrlStream *url, void *buff, long n);
    char *(*url_gets)(UrlStream *url, char *buff, int n);
    int (*url_fgetc)(UrlStream *url);
    long (*url_seek)(UrlStream *url, long offset, int whence);
    long (*url_tell)(UrlStream *url);
    void (*url_close)(UrlStream *url);
    unsigned long nread;
    unsigned long readlimit;
};
typedef UrlStream *URL;

struct UrlModule {
    int type;
    int (*name_check)(char *url_string);
    int (*url_init)(void);
    UrlStream *(*url_open)(char *url_string);
    UrlModule *chain;
};

extern int url_errno;
extern int url_newline_code;

void url_add_module(UrlModule *m);
void url_add_modules(UrlModule *m, ...);
int url_check_type(char *url_string);
UrlStream *url_open(char *url_string);
int url_init_nop(void);

UrlStream *alloc_url(int size);
long url_read(UrlStream *url, void *buff, long n);
long url_safe_read(UrlStream *url, void *buff, long n);
long url_nread(UrlStream *url, void *buff, long n);
char *url_gets(UrlStream *url, char *buff, int n);
int url_readline(UrlStream *url, char *buff, int n);
int url_fgetc(UrlStream *url);
long url_seek(UrlStream *url, long offset, int whence);
long url_tell(UrlStream *url);
void url_skip(UrlStream *url, long n);
void url_rewind(UrlStream *url);
void url_set_readlimit(UrlStream *url, long readlimit);
void url_close(UrlStream *url);
void *url_dump(UrlStream *url, long nbytes, long *real_read);
const char *url_strerror(int no);
char *url_expand_home_dir(char *filename);
char *url_unexpand_home_dir(char *filename);

// The inline byte read: exactly url_fgetc, without the call where it can.
inline int url_getc(UrlStream *url) {
    if (url->nread >= url->readlimit) return -1;
    if (url->url_fgetc == nullptr) return url_fgetc(url);
    url->nread++;
    return url->url_fgetc(url);
}
