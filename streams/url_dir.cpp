// Stream kind 2.  Each listing is a string array shared by reference count
// between its cache entry and the streams walking it, so a listing read
// again while a stream still walks the old one stays valid until that
// stream closes.
#include "streams/url_dir.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/memory.h"
#include "support/string_table.h"

namespace {
struct DirListing {
    char **names;  // make_string_array result
    int refs;
};

struct DirCacheEntry {
    DirListing *listing;
    char *dirname;  // NULL: free entry
    struct timespec mtime;
    DirCacheEntry *next;
};

DirCacheEntry *dir_cache = nullptr;

void release_listing(DirListing *l) {
    if (l == nullptr || --l->refs > 0) return;
    free(l->names[0]);
    free(l->names);
    free(l);
}

bool scan_cached_files(DirCacheEntry *p, const struct stat &st, const char *name) {
    p->dirname = safe_strdup(name);
    p->mtime = st.st_mtim;
    p->listing = nullptr;
    DIR *dir = opendir(name);
    if (dir == nullptr) {
        url_errno = errno;
        free(p->dirname);
        p->dirname = nullptr;
        errno = url_errno;
        return false;
    }
    StringTable st_names;
    init_string_table(&st_names);
    while (struct dirent *d = readdir(dir)) {
        size_t len = strlen(d->d_name);
        if (len > 0) put_string_table(&st_names, d->d_name, static_cast<int>(len));
    }
    closedir(dir);
    char **names = make_string_array(&st_names);
    if (names == nullptr) {
        free(p->dirname);
        p->dirname = nullptr;
        errno = url_errno = ENOENT;
        return false;
    }
    p->listing = static_cast<DirListing *>(safe_malloc(sizeof(DirListing)));
    p->listing->names = names;
    p->listing->refs = 1;
    return true;
}

// The listing of the directory, one reference taken for the caller.
DirListing *read_cached_files(const char *name) {
    struct stat st;
    if (stat(name, &st) != 0) {
        url_errno = errno;
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = url_errno = ENOTDIR;
        return nullptr;
    }
    DirCacheEntry *p = nullptr, *free_entry = nullptr;
    for (DirCacheEntry *q = dir_cache; q; q = q->next) {
        if (q->dirname == nullptr) {
            if (free_entry == nullptr) free_entry = q;
        } else if (strcmp(q->dirname, name) == 0) {
            p = q;
            break;
        }
    }
    if (p != nullptr) {
        if (p->mtime.tv_sec == st.st_mtim.tv_sec && p->mtime.tv_nsec == st.st_mtim.tv_nsec) {
            p->listing->refs++;
            return p->listing;
        }
        release_listing(p->listing);
        p->listing = nullptr;
        free(p->dirname);
        p->dirname = nullptr;
    } else if (free_entry != nullptr) {
        p = free_entry;
    } else {
        p = static_cast<DirCacheEntry *>(safe_malloc(sizeof(DirCacheEntry)));
        memset(p, 0, sizeof *p);
        p->next = dir_cache;
        dir_cache = p;
    }
    if (!scan_cached_files(p, st, name)) return nullptr;
    p->listing->refs++;
    return p->listing;
}

struct URL_dir {
    UrlStream common;
    DirListing *listing;
    char **cursor;  // the name after the current one
    const char *ptr;  // rest of the current name
    long len;  // bytes left of it
    long total;  // bytes delivered
    char *dirname;
    int endp;
};

URL_dir *dir_of(UrlStream *url) { return reinterpret_cast<URL_dir *>(url); }

// Makes a name with bytes left current; false at the end of the listing.
bool next_bytes(URL_dir *u) {
    if (u->endp) return false;
    while (u->len == 0) {
        if (*u->cursor == nullptr) {
            u->endp = 1;
            return false;
        }
        u->ptr = *u->cursor++;
        u->len = static_cast<long>(strlen(u->ptr));
    }
    return true;
}

// Up to n bytes of the current name.
long take(URL_dir *u, char *buff, long n) {
    if (!next_bytes(u)) return 0;
    long c = std::min(n, u->len);
    memcpy(buff, u->ptr, static_cast<size_t>(c));
    u->ptr += c;
    u->len -= c;
    u->total += c;
    return c;
}

char *url_dir_gets(UrlStream *url, char *buff, int n) {
    URL_dir *u = dir_of(url);
    if (u->endp) return nullptr;
    if (n <= 0) return buff;
    if (n == 1) {
        buff[0] = '\0';
        return buff;
    }
    long c = take(u, buff, n - 1);
    if (c == 0) return nullptr;
    buff[c] = '\0';
    return buff;
}

// As many bytes as gets would give with one byte more of room: a one-byte
// read (the fallback of url_fgetc) then delivers a byte instead of ending.
long url_dir_read(UrlStream *url, void *buff, long n) {
    if (n <= 0) return 0;
    return take(dir_of(url), static_cast<char *>(buff), n);
}

long url_dir_tell(UrlStream *url) { return dir_of(url)->total; }

void url_dir_close(UrlStream *url) {
    int save = errno;
    release_listing(dir_of(url)->listing);
    free(dir_of(url)->dirname);
    free(url);
    errno = save;
}
}  // namespace

UrlModule URL_module_dir = {URL_dir_t, name_dir_check, nullptr, url_dir_open, nullptr};

int name_dir_check(char *s) {
    if (strncasecmp(s, "dir:", 4) == 0) return 1;
    const char *slash = strrchr(s, '/');
    return slash != nullptr && slash[1] == '\0';
}

UrlStream *url_dir_open(char *dname) {
    if (dname != nullptr && strncasecmp(dname, "dir:", 4) == 0) dname += 4;
    if (dname == nullptr || *dname == '\0')
        dname = const_cast<char *>(".");
    else
        dname = url_expand_home_dir(dname);
    char *copy = safe_strdup(dname);
    size_t len = strlen(copy);
    while (len > 0 && copy[len - 1] == '/') copy[--len] = '\0';
    if (len == 0) {
        free(copy);
        copy = safe_strdup("/");
    }
    DirListing *l = read_cached_files(copy);
    if (l == nullptr) {
        int e = errno;
        free(copy);
        errno = e;
        return nullptr;
    }
    auto *url = reinterpret_cast<URL_dir *>(alloc_url(sizeof(URL_dir)));
    url->common.type = URL_dir_t;
    url->common.url_read = url_dir_read;
    url->common.url_gets = url_dir_gets;
    url->common.url_tell = url_dir_tell;
    url->common.url_close = url_dir_close;
    url->listing = l;
    url->cursor = l->names;
    url->ptr = "";
    url->len = 0;
    url->dirname = copy;
    return &url->common;
}

char *url_dir_name(UrlStream *url) { return url->type == URL_dir_t ? dir_of(url)->dirname : nullptr; }
