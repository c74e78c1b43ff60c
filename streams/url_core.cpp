// The stream core: the registry of the kinds that name their input, the
// generic operations every reader calls (limits, exact reads, lines, seek
// emulation for kinds that cannot seek), the library's error texts and the
// "~" expansion of names.  The kinds themselves live in url_*.cpp.
#include "streams/url.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/memory.h"

// Picks the module that claims a name, opens it, and then drives the resulting stream through its
// hooks. The generic calls fill in for hooks a kind leaves null: lines are built from single
// bytes, and forward seeks from reads. They share two counters in the stream: nread grows with
// what is consumed, and reading stops once it reaches readlimit. Failures are reported through
// url_errno and errno, which many of the calls clear before running a hook, so a caller must look
// at them before the next call.
int url_errno = URLERR_NONE;
int url_newline_code = '\n';

static UrlModule *url_mod_list = nullptr;

static const char *url_strerror_txt[] = {
    "Unknown URL", "Operation not permitted", "Can't open a URL", "Invalid URL form", "URL too long", "No mail address",
};

constexpr size_t HOME_BUFSIZ = 5120;
// One static result buffer for each direction: the next call that stores a result overwrites the
// previous one, so a caller that keeps a name must copy it.
static char expand_buf[HOME_BUFSIZ];
static char unexpand_buf[HOME_BUFSIZ];

void url_add_module(UrlModule *m) {
    // Adding a module twice would link it to itself and make every lookup
    // loop; the list already holds it, so there is nothing to do.
    for (UrlModule *p = url_mod_list; p; p = p->chain)
        if (p == m) return;
    // New modules go to the front, so where two accept the same name, the one added later wins.
    m->chain = url_mod_list;
    url_mod_list = m;
}

void url_add_modules(UrlModule *m, ...) {
    if (m == nullptr) return;
    url_add_module(m);
    va_list ap;
    // The argument list must end with a null UrlModule pointer, the only thing that stops the
    // loop.
    va_start(ap, m);
    while (UrlModule *next = va_arg(ap, UrlModule *)) url_add_module(next);
    va_end(ap);
}

int url_init_nop(void) { return 1; }

static UrlModule *find_module(char *name) {
    for (UrlModule *m = url_mod_list; m; m = m->chain)
        if (m->type != 0 && m->name_check != nullptr && m->name_check(name)) return m;
    return nullptr;
}

int url_check_type(char *url_string) {
    UrlModule *m = find_module(url_string);
    return m ? m->type : -1;
}

UrlStream *url_open(char *url_string) {
    UrlModule *m = find_module(url_string);
    if (m == nullptr) {
        url_errno = URLERR_NOURL;
        errno = ENOENT;
        return nullptr;
    }
    // Initialisation runs until it first succeeds; url_init_nop then takes its place in the
    // module. A negative result leaves the hook as it was, so the next open tries again. A null
    // hook counts as success.
    if (m->url_init != url_init_nop) {
        if (m->url_init && m->url_init() < 0) return nullptr;
        m->url_init = url_init_nop;
    }
    url_errno = URLERR_NONE;
    errno = 0;
    return m->url_open(url_string);
}

UrlStream *alloc_url(int size) {
    // The request is raised to at least a whole UrlStream, and zeroing makes the hooks a kind does
    // not set null, which is what the generic calls test for.
    size_t n = std::max<size_t>(size > 0 ? static_cast<size_t>(size) : 0, sizeof(UrlStream));
    auto *url = static_cast<UrlStream *>(safe_malloc(n));
    memset(url, 0, n);
    url->nread = 0;
    url->readlimit = URL_NO_LIMIT;
    return url;
}

long url_read(UrlStream *url, void *buff, long n) {
    if (n <= 0) return 0;
    url_errno = URLERR_NONE;
    errno = 0;
    if (url->nread >= url->readlimit) return 0;
    unsigned long left = url->readlimit - url->nread;
    // With a limit of 100 and 90 already read, a request for 50 becomes 10; the call after that
    // returns 0, just like the end of input.
    if (static_cast<unsigned long>(n) > left) n = static_cast<long>(left);
    long r = url->url_read(url, buff, n);
    if (r > 0) url->nread += static_cast<unsigned long>(r);
    return r;
}

long url_safe_read(UrlStream *url, void *buff, long n) {
    if (n <= 0) return 0;
    long r;
    do {
        // Cleared first so that an old EINTR cannot cause a retry; only an interrupted read is
        // repeated.
        errno = 0;
        r = url_read(url, buff, n);
    } while (r == -1 && errno == EINTR);
    return r;
}

long url_nread(UrlStream *url, void *buff, long n) {
    long total = 0;
    char *p = static_cast<char *>(buff);
    while (total < n) {
        long r = url_safe_read(url, p + total, n - total);
        // An error after some bytes is not reported here: the caller gets the short count. The
        // error value comes back only when nothing was read.
        if (r <= 0) return total > 0 ? total : r;
        total += r;
    }
    return total;
}

int url_fgetc(UrlStream *url) {
    if (url->nread >= url->readlimit) return -1;
    url->nread++;
    if (url->url_fgetc) {
        url_errno = URLERR_NONE;
        errno = 0;
        return url->url_fgetc(url);
    }
    unsigned char c;
    if (url->url_read(url, &c, 1) <= 0) return -1;
    // The unsigned type keeps a 0xFF byte as 255, distinct from the -1 that means end.
    return c;
}

char *url_gets(UrlStream *url, char *buff, int n) {
    if (url->nread >= url->readlimit) return nullptr;
    if (url->url_gets) {
        url_errno = URLERR_NONE;
        errno = 0;
        unsigned long left = url->readlimit - url->nread;
        // Room for the bytes the limit still allows and the NUL.
        if (n > 0 && static_cast<unsigned long>(n) - 1 > left) n = static_cast<int>(left + 1);
        char *r = url->url_gets(url, buff, n);
        // Only this branch adds to nread itself; in the byte loop below url_getc already counts
        // each byte.
        if (r) url->nread += strlen(r);
        return r;
    }
    if (n <= 0) return buff;
    if (n == 1) {
        buff[0] = '\0';
        return buff;
    }
    int i = 0;
    while (i < n - 1) {
        int c = url_getc(url);
        if (c == -1) break;
        buff[i++] = static_cast<char>(c);
        if (c == url_newline_code) break;
    }
    // Null means nothing was read. A last line without a line end is still returned, and a line
    // end that was read stays in the buffer.
    if (i == 0) return nullptr;
    buff[i] = '\0';
    return buff;
}

int url_readline(UrlStream *url, char *buff, int n) {
    n--;
    if (n <= 0) {
        if (n == 0) buff[0] = '\0';
        return 0;
    }
    int i;
    int c;
    do {
        i = 0;
        c = 0;
        while (i < n) {
            c = url_getc(url);
            // Either character ends a line and is not stored. For "ab\r\n" the first call returns
            // 2 at '\r'; the next meets '\n' with nothing collected and goes on to the following
            // line. A return of 0 therefore means the end of input, or a buffer without room for a
            // character.
            if (c == -1 || c == '\r' || c == url_newline_code) break;
            buff[i++] = static_cast<char>(c);
        }
        // A line of nothing but its end is passed over.
    } while (i == 0 && c != -1);
    buff[i] = '\0';
    return i;
}

// Skips with the limit lifted, for the seek emulation below.
static void skip_unlimited(UrlStream *url, long n) {
    // The seek emulation must reach its target even beyond the read limit, so the limit is set
    // aside and put back afterwards.
    unsigned long saved = url->readlimit;
    url->readlimit = URL_NO_LIMIT;
    url_skip(url, n);
    url->readlimit = saved;
}

long url_seek(UrlStream *url, long offset, int whence) {
    if (url->url_seek) {
        url_errno = URLERR_NONE;
        errno = 0;
        // The limit counts from the new position after a seek.
        url->nread = 0;
        return url->url_seek(url, offset, whence);
    }
    if (whence == SEEK_CUR && offset >= 0) {
        long pos = url_tell(url);
        if (offset == 0) return pos;
        skip_unlimited(url, offset);
        url->nread = 0;
        return pos;
    }
    if (whence == SEEK_SET) {
        long pos = url_tell(url);
        // Without a seek hook only forward moves work. From 100, a target of 150 reads 50 bytes
        // away and returns the old position 100; a target of 80 ends in EPERM.
        if (pos != -1 && pos <= offset) {
            if (pos == offset) return pos;
            skip_unlimited(url, offset - pos);
            url->nread = 0;
            return pos;
        }
    }
    errno = url_errno = EPERM;
    return -1;
}

long url_tell(UrlStream *url) {
    url_errno = URLERR_NONE;
    errno = 0;
    if (url->url_tell) return url->url_tell(url);
    return static_cast<long>(url->nread);
}

void url_skip(UrlStream *url, long n) {
    if (n <= 0) return;  // a backward skip would wrap the unsigned count
    if (url->url_seek) {
        if (url->nread >= url->readlimit) return;
        unsigned long left = url->readlimit - url->nread;
        if (static_cast<unsigned long>(n) > left) n = static_cast<long>(left);
        // The hook is called directly because the generic url_seek would reset nread, and skipped
        // bytes must count against the limit. If the hook fails, the bytes are read and thrown
        // away instead.
        if (url->url_seek(url, n, SEEK_CUR) != -1) {
            url->nread += static_cast<unsigned long>(n);
            return;
        }
    }
    char tmp[5120];
    while (n > 0) {
        long r = url_read(url, tmp, std::min<long>(n, sizeof tmp));
        if (r <= 0) break;
        n -= r;
    }
}

void url_rewind(UrlStream *url) {
    if (url->url_seek) url->url_seek(url, 0, SEEK_SET);
    url->nread = 0;
}

void url_set_readlimit(UrlStream *url, long readlimit) {
    if (readlimit < 0 || static_cast<unsigned long>(readlimit) > URL_NO_LIMIT)
        url->readlimit = URL_NO_LIMIT;
    else
        url->readlimit = static_cast<unsigned long>(readlimit);
    // The new limit applies from the current position, not from the start of the stream.
    url->nread = 0;
}

void url_close(UrlStream *url) {
    // Kept across the close so that a caller can clean up after a failure and still report its
    // cause.
    int save = errno;
    if (url == nullptr)
        fprintf(stderr, "URL stream structure is NULL?\n");
    else if (url->url_close == nullptr)
        fprintf(stderr, "URL Error: Already URL is closed (type=%d)\n", url->type);
    else
        url->url_close(url);
    errno = save;
}

void *url_dump(UrlStream *url, long nbytes, long *real_read) {
    if (real_read) *real_read = 0;
    // Zero gives null, a positive nbytes is an upper bound, and a negative one reads to the end.
    // The result is the caller's to free and has no NUL added, so real_read is the only record of
    // its length.
    if (nbytes == 0) return nullptr;
    // The size may come from a file: a request the heap cannot meet fails
    // the call instead of ending the program.
    if (nbytes > 0) {
        char *buff = static_cast<char *>(malloc(static_cast<size_t>(nbytes)));
        if (buff == nullptr) {
            errno = url_errno = ENOMEM;
            return nullptr;
        }
        long n = url_nread(url, buff, nbytes);
        if (n <= 0) {
            free(buff);
            return nullptr;
        }
        if (real_read) *real_read = n;
        return buff;
    }
    size_t cap = 1024, total = 0;
    char *buff = static_cast<char *>(malloc(cap));
    if (buff == nullptr) {
        errno = url_errno = ENOMEM;
        return nullptr;
    }
    for (;;) {
        if (total == cap) {
            // Doubling stops before the size would wrap around. Input of 3000 bytes grows the
            // buffer from 1024 to 2048 to 4096.
            char *p = cap <= SIZE_MAX / 2 ? static_cast<char *>(realloc(buff, cap * 2)) : nullptr;
            if (p == nullptr) {
                free(buff);
                errno = url_errno = ENOMEM;
                return nullptr;
            }
            buff = p;
            cap *= 2;
        }
        long n = url_read(url, buff + total, static_cast<long>(cap - total));
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    if (total == 0) {
        free(buff);
        return nullptr;
    }
    if (real_read) *real_read = static_cast<long>(total);
    return buff;
}

const char *url_strerror(int no) {
    if (no <= URLERR_NONE) return strerror(no);
    // The table starts at URLERR_NOURL: 10003 gives index 2, "Can't open a URL". Texts and codes
    // must stay in the same order.
    if (no <= URLERR_NOMAILADDR) return url_strerror_txt[no - URLERR_NOURL];
    return "Internal error";
}

static const char *home_directory(void) {
    const char *h = getenv("HOME");
    if (h == nullptr) h = getenv("home");
    return h;
}

// The directory, then the rest when the directory leaves room, in at most
// HOME_BUFSIZ-1 characters.  Anything cut here is longer than any path the
// system accepts, so the open fails with ENAMETOOLONG instead of reaching
// another file.
static char *store_expanded(const char *dir, const char *rest) {
    std::string s(dir);
    if (s.size() < HOME_BUFSIZ) s += rest;
    if (s.size() > HOME_BUFSIZ - 1) s.resize(HOME_BUFSIZ - 1);
    memcpy(expand_buf, s.c_str(), s.size() + 1);
    return expand_buf;
}

char *url_expand_home_dir(char *fname) {
    if (fname[0] != '~') return fname;
    if (fname[1] == '/') {
        const char *dir = home_directory();
        // With no home directory known, "~/x" becomes "/x".
        if (dir == nullptr) return fname + 1;
        return store_expanded(dir, fname + 1);
    }
    const char *slash = strchr(fname + 1, '/');
    // For "~user/x" the name is the 4 characters before the slash; without a slash it is all that
    // follows '~'.
    size_t len = slash ? static_cast<size_t>(slash - (fname + 1)) : strlen(fname + 1);
    // A user name cut to fit would be another user's: no such user.
    if (len > HOME_BUFSIZ - 1) return fname;
    std::string user(fname + 1, len);
    struct passwd *pw = getpwnam(user.c_str());
    if (pw == nullptr || pw->pw_dir == nullptr) return fname;
    return store_expanded(pw->pw_dir, slash ? slash : "");
}

char *url_unexpand_home_dir(char *fname) {
    if (fname[0] != '/') return fname;
    const char *dir = home_directory();
    if (dir == nullptr) return fname;
    size_t dlen = strlen(dir);
    if (dlen > HOME_BUFSIZ - 3) return fname;
    std::string prefix(dir);
    // The closing slash makes the match end at a whole directory name: with home "/home/me",
    // "/home/me/x" becomes "~/x" while "/home/menu/x" is returned unchanged.
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    if (strncmp(fname, prefix.c_str(), prefix.size()) != 0) return fname;
    const char *rest = fname + prefix.size();
    size_t rlen = strlen(rest);
    // Leaves room for "~/" and the NUL: at most 5116 + 2 + 1 = 5119 of the 5120 bytes are used.
    if (rlen > HOME_BUFSIZ - 4) return fname;
    unexpand_buf[0] = '~';
    unexpand_buf[1] = '/';
    memcpy(unexpand_buf + 2, rest, rlen + 1);
    return unexpand_buf;
}
