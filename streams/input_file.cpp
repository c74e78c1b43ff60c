// The input-file layer: a name is tried as given, then under each search
// directory; gzip data is inflated in process, other compressed files go
// through a decompressor that reads an exclusively created temporary copy.
// Decompressors are started from an argument list, never through a shell,
// and names that come from data are opened with the command kind disabled.
#include "streams/input_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streams/archive.h"
#include "streams/inflate.h"
#include "streams/url_cache.h"
#include "streams/url_mem.h"
#include "streams/url_pipe.h"
#include "support/file_names.h"
#include "support/memory.h"
#include "support/shared_tables.h"

// Turns a name or a memory block into an InputFile and serves reads, skips and seeks on it.
// open_file and open_file_nocmd both go through open_file_search, which hands each candidate name
// to try_to_open; that opens the stream and, where the name's ending calls for it, puts an
// inflater or a decompressor pipe in its place. errno steers the search: a failure other than
// ENOENT ends it. The search list, the noise mode, current_filename and the pipe kind's type
// number are globals shared by these calls.
char current_filename[1024];
int open_file_noise_mode = 1;

static char default_path[] = "./";
// This node is static and its path is an array, so neither may be freed; clear_pathlist tells it
// by its address.
static PathList defaultpathlist = {default_path, nullptr};
static PathList *pathlist = &defaultpathlist;

static const char *url_proto_names[] = {"file:", "mime:"};

struct Decompressor {
    const char *ext;
    const char *command;  // split at blanks into an argument list; %s is the file
};
// The first row whose ending matches wins. The .gz row serves files that the in-process inflater
// does not take.
static const Decompressor decompressor_list[] = {
    {".gz", "gunzip -c %s"},  {".bz2", "bunzip2 -c %s"}, {".Z", "zcat %s"},          {".zip", "unzip -p %s"},
    {".lha", "lha -pq %s"},   {".lzh", "lha -pq %s"},    {".shn", "shorten -x %s -"},
};
static const Decompressor decompressor_list2[] = {{".wav", "wav2pat %s"}};

static int tmpname_counter = 0;

// A new entry goes to the front and is therefore searched first. Naming a known directory moves
// its node instead of adding a second one: a, b, c with c named again becomes c, a, b. A node
// already in front has no prev and stays put.
void add_to_pathlist(char *path) {
    PathList *prev = nullptr;
    for (PathList *p = pathlist; p; prev = p, p = p->next) {
        if (pathcmp(p->path, path, 0) == 0) {
            if (prev != nullptr) {
                prev->next = p->next;
                p->next = pathlist;
                pathlist = p;
            }
            return;
        }
    }
    auto *p = static_cast<PathList *>(safe_malloc(sizeof(PathList)));
    p->path = safe_strdup(path);
    p->next = pathlist;
    pathlist = p;
}

void clear_pathlist(void) {
    // A directory named again moves up the list, the default one too, so
    // the entries behind it are freed as well.
    for (PathList *p = pathlist; p != nullptr;) {
        PathList *next = p->next;
        if (p != &defaultpathlist) {
            free(p->path);
            free(p);
        }
        p = next;
    }
    pathlist = &defaultpathlist;
    defaultpathlist.next = nullptr;
}

static bool is_url_prefix(const char *name) {
    for (const char *p : url_proto_names)
        if (strncmp(name, p, strlen(p)) == 0) return true;
    return false;
}

static void set_current_filename(const std::string &s) {
    size_t n = std::min(s.size(), sizeof current_filename - 1);
    memcpy(current_filename, s.data(), n);
    current_filename[n] = '\0';
}

// "archive#member" whose archive exists: a failed member open must not
// fall through to the command kind.
static bool names_archive_member(const char *name) {
    const char *hash = strrchr(name, '#');
    if (hash == nullptr || hash == name) return false;
    std::string archive(name, static_cast<size_t>(hash - name));
    if (get_archive_type(archive.data()) != -1) return true;
    struct stat st;
    return stat(url_expand_home_dir(archive.data()), &st) == 0;
}

// url_open with the command kind switched off for the call.
static UrlStream *url_open_nocmd(char *name) {
    // Restoring the saved value rather than a constant lets this nest inside open_file_nocmd: the
    // type is 0 there already and is 0 again afterwards.
    int saved = URL_module_pipe.type;
    URL_module_pipe.type = 0;
    UrlStream *url = url_open(name);
    URL_module_pipe.type = saved;
    return url;
}

// The counter separates the files of one process, the process id those of several. With TMPDIR
// /var/tmp, extension .bz2, counter 0 and pid 1234 the result is /var/tmp/larkspin-tmp0-1234.bz2.
// The extension is kept because tools such as gunzip go by it.
static std::string make_temp_filename(const char *ext) {
    const char *dir = getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp/";
    std::string s(dir);
    if (s.back() != '/') s += '/';
    s += "larkspin-tmp" + std::to_string(tmpname_counter++) + "-" + std::to_string(getpid()) + ext;
    return s;
}

// Copies the whole stream into a new file made exclusively; on any failure
// the partial file is removed and errno tells why.
static bool url_copyfile(UrlStream *url, const std::string &path) {
    // Clears a leftover of the same name, which would make O_EXCL fail. O_CLOEXEC keeps the
    // descriptor out of programs started later, and mode 0600 limits the copy to its owner.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    char buff[5120];
    int err = 0;
    for (;;) {
        long n = url_safe_read(url, buff, sizeof buff);
        if (n == 0) break;
        if (n < 0) {
            err = errno ? errno : EIO;
            break;
        }
        // write may take less than asked: with n 5120 and 3000 accepted, the next pass writes the
        // other 2120. An interrupted call is repeated with done unchanged.
        for (long done = 0; done < n && err == 0;) {
            ssize_t w = write(fd, buff + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                err = w < 0 ? errno : EIO;
            else
                done += w;
        }
        if (err) break;
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (err) {
        unlink(path.c_str());
        errno = err;
        return false;
    }
    return true;
}

// Runs the decompressor of the row over a temporary copy of the stream.
static bool run_decompressor(InputFile *tf, const Decompressor &d) {
    std::string tmp = make_temp_filename(d.ext);
    bool copied = url_copyfile(tf->url, tmp);
    // The source is finished with whether or not the copy worked. Clearing the pointer keeps
    // close_file from closing it again on the failure path.
    url_close(tf->url);
    tf->url = nullptr;
    // Only a file this call made is ours to delete later.
    if (copied) tf->tmpname = safe_strdup(tmp.c_str());
    if (!copied) {
        int e = errno;
        if (open_file_noise_mode) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", tmp.c_str(), strerror(e));
        errno = e;
        return false;
    }
    std::vector<std::string> args;
    // Each blank-separated word becomes one argument, and %s is replaced after the splitting, so a
    // blank in the temporary path cannot break it up. "shorten -x %s -" gives four arguments:
    // shorten, -x, the path and -.
    for (const char *p = d.command; *p;) {
        while (*p == ' ') p++;
        const char *e = strchr(p, ' ');
        std::string word(p, e ? static_cast<size_t>(e - p) : strlen(p));
        if (!word.empty()) args.push_back(word == "%s" ? tmp : word);
        p = e ? e : p + strlen(p);
    }
    std::vector<char *> argv;
    // The pointers refer into args, so args must be complete before this loop and outlive the open
    // call.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    tf->url = url_pipe_exec_open(argv.data());
    return tf->url != nullptr;
}

static const Decompressor *find_decompressor(const char *name, const Decompressor *table, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (check_file_extension(name, table[i].ext, 0)) return &table[i];
    return nullptr;
}

static InputFile *fail_handle(InputFile *tf) {
    int e = errno;
    close_file(tf);
    errno = e;
    return nullptr;
}

// decompress 0 yields the raw bytes, even of a .gz file; other values unpack by extension, and 2
// also tries decompressor_list2. The handle is allocated only once a stream is open, so a plain
// miss has nothing to release.
InputFile *try_to_open(char *name, int decompress) {
    UrlStream *url = url_arc_open(name);
    if (url == nullptr) url = names_archive_member(name) ? url_open_nocmd(name) : url_open(name);
    if (url == nullptr) return nullptr;
    auto *tf = static_cast<InputFile *>(safe_malloc(sizeof(InputFile)));
    tf->url = url;
    tf->tmpname = nullptr;
    if (decompress == 0) return tf;

    size_t len = strlen(name);
    if (len >= 3 && strcasecmp(name + len - 3, ".gz") == 0) {
        // Checking the header consumes bytes, and if it does not announce deflate data they must
        // be read again. A source that cannot seek therefore gets a cache for the rewind below.
        if (tf->url->url_seek == nullptr) tf->url = url_cache_open(tf->url, 1);
        if (skip_gzip_header(tf->url) == ARCHIVEC_DEFLATED) {
            url_cache_disable(tf->url);
            UrlStream *z = url_inflate_open(tf->url, -1, 1);
            if (z == nullptr) return fail_handle(tf);
            tf->url = z;
            return tf;
        }
        // Back to the start, so that the external decompressor gets the header too. The cache is
        // disabled only after the rewind that needs it.
        url_rewind(tf->url);
        url_cache_disable(tf->url);
    }
    const Decompressor *d =
        find_decompressor(name, decompressor_list, sizeof decompressor_list / sizeof decompressor_list[0]);
    if (d == nullptr && decompress == 2) d = find_decompressor(name, decompressor_list2, 1);
    if (d != nullptr && !run_decompressor(tf, *d)) return fail_handle(tf);
    return tf;
}

static InputFile *open_file_search(char *name, int decompress, int noise) {
    open_file_noise_mode = noise;
    if (name == nullptr || *name == '\0') {
        if (noise) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Attempted to open nameless file.");
        errno = ENOENT;
        return nullptr;
    }
    // Each attempt opens the whole name; current_filename is only its
    // display copy and may be cut.
    auto attempt = [&](std::string full, bool &stop) -> InputFile * {
        set_current_filename(full);
        if (noise) ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Trying to open %s", current_filename);
        // Cleared so that the test below sees only this attempt's error; a failure that leaves 0
        // counts like ENOENT and lets the search go on.
        errno = 0;
        InputFile *tf = try_to_open(full.data(), decompress);
        if (tf != nullptr) return tf;
        if (errno != 0 && errno != ENOENT) {
            int e = errno;
            if (noise) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", current_filename, strerror(e));
            errno = e;
            stop = true;
        }
        return nullptr;
    };
    bool stop = false;
    if (InputFile *tf = attempt(url_unexpand_home_dir(name), stop)) return tf;
    if (stop) return nullptr;
    if (name[0] != '/' && !is_url_prefix(name)) {
        for (PathList *p = pathlist; p; p = p->next) {
            std::string s(p->path);
            // No slash is added next to a #, since it would become part of the member name:
            // bank.zip# and a.pat give bank.zip#a.pat, while lib and a.pat give lib/a.pat.
            if (!s.empty() && s.back() != '/' && s.back() != '#' && name[0] != '#') s += '/';
            s += name;
            if (InputFile *tf = attempt(s, stop)) return tf;
            if (stop) return nullptr;
        }
    }
    // Saved first because the message call may change errno, and the caller is to see the search's
    // own error.
    int e = errno;
    current_filename[0] = '\0';
    if (noise >= 2) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", name, e ? strerror(e) : "Can't open file");
    errno = e;
    return nullptr;
}

InputFile *open_file(char *name, int decompress, int noise) { return open_file_search(name, decompress, noise); }

InputFile *open_file_nocmd(char *name, int decompress, int noise) {
    int saved = URL_module_pipe.type;
    URL_module_pipe.type = 0;
    InputFile *tf = open_file_search(name, decompress, noise);
    URL_module_pipe.type = saved;
    return tf;
}

InputFile *open_with_mem(char *mem, long memlen, int noise) {
    UrlStream *url = url_mem_open(mem, memlen, 0);
    if (url == nullptr) {
        if (noise >= 2) ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't open.");
        return nullptr;
    }
    auto *tf = static_cast<InputFile *>(safe_malloc(sizeof(InputFile)));
    tf->url = url;
    tf->tmpname = nullptr;
    return tf;
}

void close_file(InputFile *tf) {
    if (tf == nullptr) return;
    int save = errno;
    if (tf->url != nullptr) {
        if (tf->tmpname != nullptr) {
            // Let the decompressor finish writing before its pipe closes.
            char buff[8192];
            // Reads at most 65536 bytes, eight full buffers, so endless output cannot hold up the
            // close.
            for (long left = 65536; left > 0;) {
                long n = url_read(tf->url, buff, std::min<long>(left, sizeof buff));
                if (n <= 0) break;
                left -= n;
            }
        }
        url_close(tf->url);
    }
    if (tf->tmpname != nullptr) {
        unlink(tf->tmpname);
        free(tf->tmpname);
    }
    free(tf);
    errno = save;
}

// Counts whole items: 10 bytes read at size 4 return 2, though the two spare bytes have been
// consumed as well.
long tf_read(void *buff, int size, int nitems, InputFile *tf) {
    if (size < 1 || nitems <= 0) return 0;
    long total = url_nread(tf->url, buff, static_cast<long>(size) * nitems);
    return total / size;
}

bool tf_read_exact(InputFile *tf, void *buf, size_t n) {
    return n == 0 || tf_read(buf, 1, static_cast<int>(n), tf) == static_cast<long>(n);
}

// Reads and discards instead of seeking, so it works on pipes and notices a premature end. 10000
// bytes go as 4096, 4096 and 1808 when reads are full; a zero or negative n succeeds at once.
bool tf_skip_exact(InputFile *tf, int64_t n) {
    char buf[4096];
    while (n > 0) {
        size_t want = static_cast<size_t>(n < static_cast<int64>(sizeof buf) ? n : static_cast<int64>(sizeof buf));
        long got = tf_read(buf, 1, static_cast<int>(want), tf);
        if (got <= 0) return false;
        n -= got;
    }
    return true;
}

char *tf_gets(char *buff, int n, InputFile *tf) { return url_gets(tf->url, buff, n); }

void skip(InputFile *tf, long len) { url_skip(tf->url, len); }

long tf_seek(InputFile *tf, long offset, int whence) {
    long r = url_seek(tf->url, offset, whence);
    if (r == -1) ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "Warning: Can't seek file position");
    return r;
}

// If the stream cannot tell its position, the count in nread stands in, so the caller gets that
// number instead of -1.
long tf_tell(InputFile *tf) {
    long r = url_tell(tf->url);
    if (r == -1) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "Warning: Can't get current file position");
        return static_cast<long>(tf->url->nread);
    }
    return r;
}
