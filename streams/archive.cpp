// The archive layer: each archive's headers are read once per run into a
// member list (by the readers of archive_tar/zip/lzh and the mail reader),
// "archive#member" opens a member as a stream of kind 17 that decodes it on
// the fly, and archive names in the song list expand to their members.
// Also the wildcard matcher, in-memory compression and gzip header parsing.
#include "streams/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <strings.h>

#include "streams/deflate.h"
#include "streams/explode.h"
#include "streams/inflate.h"
#include "streams/lzh_decode.h"
#include "streams/url_cache.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_mem.h"
#include "streams/url_pipe.h"
#include "support/mblock.h"
#include "support/memory.h"
#include "support/string_table.h"

// Name expansion and member opening both look in arc_filelist, where an indexed archive keeps its
// member list until free_archive_files. A new archive goes through arc_parse_entry, which puts its
// stream in arc_handler; arc_read, arc_skip and arc_place_data then work on that stream while the
// header reader builds the members. url_arc_open finds a member there, opens a reader on its
// stored bytes and sets a decoder chosen by comptype on top. Temporary names lie on arc_buffer,
// released by the two outer entry points, so kept data must not point into it. The handler, the
// pool and the compression cursor are file-wide, so calls must not overlap.
void (*arc_error_handler)(char *error_message) = nullptr;
// Filled by arc_parse_entry and emptied again before it returns, so the arc_read family works only
// while a header reader is running.
ArchiveHandler arc_handler;

// Indexed by comptype minus ARCHIVEC_LZHED, so the order must agree with the codes: ARCHIVEC_LZHED
// + 5 gives "-lh5-". stored_code and lzh_code rely on the same positions.
const char *const lzh_methods[12] = {"-lh0-", "-lh1-", "-lh2-", "-lh3-", "-lh4-", "-lh5-",
                                     "-lzs-", "-lz5-", "-lz4-", "-lhd-", "-lh6-", "-lh7-"};

namespace {

struct ArchiveFileList {
    char *archive_name;
    ArchiveMember *memb_list;
    ArchiveFileList *next;
};
// Newest first. An archive that opens but yields no members is listed too, with an empty list, and
// is not read again; one that cannot be opened is not listed and is tried anew each time.
ArchiveFileList *arc_filelist = nullptr;
MemBlockPool arc_buffer;

struct ArchiveExt {
    const char *ext;
    int type;
};
// Compared without regard to case against the end of the name. The "/" entry makes a name with a
// trailing slash a directory without asking the file system.
const ArchiveExt archive_ext_list[] = {{".tar", ARCHIVE_TAR}, {".tar.gz", ARCHIVE_TGZ}, {".tgz", ARCHIVE_TGZ},
                                       {".zip", ARCHIVE_ZIP}, {".lzh", ARCHIVE_LZH},    {".lha", ARCHIVE_LZH},
                                       {".mime", ARCHIVE_MIME}, {"/", ARCHIVE_DIR}};

void arc_cant_open(const char *name) {
    if (arc_error_handler == nullptr) return;
    char msg[1200];
    snprintf(msg, sizeof msg, "%s: Can't open", name);
    arc_error_handler(msg);
}

// The text before the last '#' (the whole name without one), on arc_buffer.
char *archive_part(char *name, char **member) {
    // The last '#' splits, so "a#b.zip#c.mid" gives "a#b.zip" and "c.mid". The member is a pointer
    // into name itself, not a pool copy, and therefore outlives a release of arc_buffer.
    char *hash = strrchr(name, '#');
    if (hash == nullptr) {
        if (member) *member = nullptr;
        return name;
    }
    size_t n = static_cast<size_t>(hash - name);
    char *part = static_cast<char *>(new_segment(&arc_buffer, n + 1));
    memcpy(part, name, n);
    part[n] = '\0';
    if (member) *member = hash + 1;
    return part;
}

// The result is either the caller's own pointer or a pool copy, so it must not be freed, and a
// copy is good only until arc_buffer is released.
char *expand_home(char *name) {
    if (name[0] != '~') return name;
    return strdup_mblock(&arc_buffer, url_expand_home_dir(name));
}

// The length is passed separately so that the test can end at a '#' inside the string. Checking n
// >= m first keeps s + n - m from pointing before the start.
bool ends_with_nocase(const char *s, size_t n, const char *suffix) {
    size_t m = strlen(suffix);
    return n >= m && strncasecmp(s + n - m, suffix, m) == 0;
}

ArchiveFileList *find_arc_filelist(const char *name) {
    for (ArchiveFileList *p = arc_filelist; p; p = p->next)
        if (strcmp(p->archive_name, name) == 0) return p;
    return nullptr;
}

// Registers and indexes an archive; NULL when it cannot be opened or is of
// no indexable type.
ArchiveFileList *add_arc_filelist(char *name, int type) {
    // Directories and unknown types are turned away before the open, so they bring no "Can't open"
    // message.
    switch (type) {
        case ARCHIVE_TAR:
        case ARCHIVE_TGZ:
        case ARCHIVE_ZIP:
        case ARCHIVE_LZH:
        case ARCHIVE_MIME: break;
        default: return nullptr;
    }
    UrlStream *url = url_open(name);
    if (url == nullptr) {
        arc_cant_open(name);
        return nullptr;
    }
    // The parser closes the stream itself, on failure too, so there is no url_close here. The
    // types let through above are the ones it handles.
    ArchiveMember *members = arc_parse_entry(url, type);
    ArchiveFileList *afl = static_cast<ArchiveFileList *>(safe_malloc(sizeof(ArchiveFileList)));
    // The name may lie on arc_buffer, which is released long before this node is freed, hence the
    // separate copy.
    afl->archive_name = safe_strdup(name);
    afl->memb_list = members;
    afl->next = arc_filelist;
    arc_filelist = afl;
    return afl;
}

// The home directory is expanded before the lookup, as in expand_names, so both ways in use the
// same key and share one index.
ArchiveFileList *regist_archive(char *name) {
    name = expand_home(name);
    ArchiveFileList *afl = find_arc_filelist(name);
    if (afl) return afl;
    return add_arc_filelist(name, get_archive_type(name));
}

// Adds each member that matches the pattern as archive#member; names that
// would open as a command are left out.
void arc_expand_newfile(StringTable *s, ArchiveFileList *afl, char *pattern) {
    for (ArchiveMember *m = afl->memb_list; m; m = m->next) {
        if (!arc_case_wildmat(m->name, pattern) || name_pipe_check(m->name)) continue;
        size_t n1 = strlen(afl->archive_name), n2 = strlen(m->name);
        // Two bytes more for the '#' and the NUL: "a.zip" and "b.mid" need 5 + 5 + 2 = 12 bytes,
        // and the length passed on is 11.
        char *full = static_cast<char *>(new_segment(&arc_buffer, n1 + n2 + 2));
        memcpy(full, afl->archive_name, n1);
        full[n1] = '#';
        memcpy(full + n1 + 1, m->name, n2 + 1);
        put_string_table(s, full, static_cast<int>(n1 + n2 + 1));
    }
}

// Declared ahead because directories and names expand each other recursively.
void expand_names(StringTable *s, int nfiles, char **files, int depth);

void expand_directory(StringTable *s, char *name, int depth) {
    UrlStream *dir = url_dir_open(name);
    if (dir == nullptr) {
        arc_cant_open(name);
        return;
    }
    char *base = name;
    if (strncmp(base, "dir:", 4) == 0) base += 4;
    size_t blen = strlen(base);
    // One trailing slash is dropped because the join below adds its own: "songs/" gives
    // "songs/x.mid". For "/" the length becomes 0 and the result is "/x.mid".
    if (blen > 0 && base[blen - 1] == '/') blen--;
    char line[1024];
    while (url_gets(dir, line, sizeof line)) {
        size_t n = strcspn(line, "\r\n");
        line[n] = '\0';
        // Following "." or ".." would recurse into the same directories without end.
        if (strcmp(line, ".") == 0 || strcmp(line, "..") == 0 || name_pipe_check(line)) continue;
        char *path = static_cast<char *>(new_segment(&arc_buffer, blen + n + 2));
        memcpy(path, base, blen);
        path[blen] = '/';
        memcpy(path + blen + 1, line, n + 1);
        // An entry goes through the full expansion, so subdirectories and archives found here are
        // opened up in turn. This directory's stream stays open meanwhile, one for each level of
        // nesting.
        expand_names(s, 1, &path, depth + 1);
    }
    url_close(dir);
}

void expand_names(StringTable *s, int nfiles, char **files, int depth) {
    for (int i = 0; i < nfiles; i++) {
        char *name = expand_home(files[i]);
        char *pattern = nullptr;
        char *base = archive_part(name, &pattern);
        // An archive named without '#' stands for all its members; otherwise the text after the
        // '#' is a wildcard pattern for them.
        if (pattern == nullptr) pattern = const_cast<char *>("*");
        // Looking in the index first saves both the type check and a second reading of the
        // headers.
        ArchiveFileList *afl = find_arc_filelist(base);
        if (afl) {
            arc_expand_newfile(s, afl, pattern);
            continue;
        }
        int type = get_archive_type(name);
        // A name that is no archive or directory passes through whole, including any '#' in it.
        if (type == -1) {
            put_string_table(s, name, static_cast<int>(strlen(name)));
        } else if (type == ARCHIVE_DIR) {
            expand_directory(s, base, depth);
        } else {
            // When the archive cannot be opened, nothing is added for it and the loop goes on with
            // the next name.
            afl = add_arc_filelist(base, type);
            if (afl) arc_expand_newfile(s, afl, pattern);
        }
    }
}

// The member stream (kind 17).
struct URL_arc {
    // Must stay the first field: the stream functions cast between UrlStream * and URL_arc *.
    UrlStream common;
    UrlStream *reader;
    // Decoded bytes handed out so far, which is what url_arc_tell reports; it is not a position in
    // the archive.
    long pos;
    // Decoded size; negative when unknown, in which case archiver_read_func sets no limit.
    long origsize;
    int comptype;
    // Its real type follows from comptype, so reading and closing must make the same choice as
    // url_arc_open. NULL for stored members.
    void *decoder;
};

// Offsets 0 and 8 are "-lh0-" and "-lz4-" in lzh_methods, whose data is copied through without a
// decoder.
bool stored_code(int c) {
    return c == ARCHIVEC_STORED || c == ARCHIVEC_LZHED + 0 || c == ARCHIVEC_LZHED + 8;
}
// The LZH methods with a decoder; "-lhd-" (a directory) and "-lh7-" have none.
bool lzh_code(int c) { return c > ARCHIVEC_LZHED && c <= ARCHIVEC_LZHED + 10 && c != ARCHIVEC_LZHED + 9 && !stored_code(c); }

long archiver_read_func(char *buff, long size, void *user_val) {
    URL_arc *u = static_cast<URL_arc *>(user_val);
    long n = size;
    if (u->origsize >= 0) {
        // Cuts a request to what is left of the member: with origsize 100 and pos 90, a request
        // for 4096 bytes reads 10, and the next one returns 0. The position is moved by
        // url_arc_read, not here.
        long left = u->origsize - u->pos;
        if (left <= 0) return 0;
        if (n > left) n = left;
    }
    if (n <= 0) return 0;
    return url_read(u->reader, buff, n);
}

// The decoders read compressed bytes, which the decoded-size limit above
// does not cover; they get the reader directly.
long archiver_compressed_read(char *buff, long size, void *user_val) {
    URL_arc *u = static_cast<URL_arc *>(user_val);
    return size <= 0 ? 0 : url_read(u->reader, buff, size);
}

long url_arc_read(UrlStream *url, void *vbuff, long n) {
    URL_arc *u = reinterpret_cast<URL_arc *>(url);
    char *buff = static_cast<char *>(vbuff);
    long r;
    int c = u->comptype;
    if (stored_code(c)) {
        r = archiver_read_func(buff, n, u);
    } else if (c == ARCHIVEC_DEFLATED) {
        r = zip_inflate(static_cast<InflateHandler>(u->decoder), buff, n);
    } else if (c >= ARCHIVEC_IMPLODED_LIT8 && c <= ARCHIVEC_IMPLODED_NOLIT4) {
        r = explode(static_cast<ExplodeHandler>(u->decoder), buff, n);
    } else if (lzh_code(c)) {
        r = unlzh(static_cast<LzhDecodeHandler>(u->decoder), buff, n);
    } else {
        r = -1;
    }
    // Only bytes really delivered count; the end of data and errors leave the position alone.
    if (r > 0) u->pos += r;
    return r;
}

long url_arc_tell(UrlStream *url) { return reinterpret_cast<URL_arc *>(url)->pos; }

void close_decoder(URL_arc *u) {
    // Stored members have no decoder, and neither has a stream whose decoder failed to open, since
    // url_arc_open closes that through here as well.
    if (u->decoder == nullptr) return;
    int c = u->comptype;
    if (c == ARCHIVEC_DEFLATED)
        close_inflate_handler(static_cast<InflateHandler>(u->decoder));
    else if (c >= ARCHIVEC_IMPLODED_LIT8 && c <= ARCHIVEC_IMPLODED_NOLIT4)
        close_explode_handler(static_cast<ExplodeHandler>(u->decoder));
    else if (lzh_code(c))
        close_unlzh_handler(static_cast<LzhDecodeHandler>(u->decoder));
    u->decoder = nullptr;
}

void url_arc_close(UrlStream *url) {
    // Closing and freeing may change errno, so the caller's value is kept across them.
    int save = errno;
    URL_arc *u = reinterpret_cast<URL_arc *>(url);
    // The decoder goes first because it takes its input from the reader.
    close_decoder(u);
    if (u->reader) url_close(u->reader);
    free(u);
    errno = save;
}

ArchiveMember *find_member(ArchiveFileList *afl, const char *name) {
    // An exact match wins over one that only differs in case.
    for (ArchiveMember *m = afl->memb_list; m; m = m->next)
        if (strcmp(m->name, name) == 0) return m;
    // Reached only when no name matches exactly. In either pass the earliest of several equal
    // names wins. The result belongs to the list and must not be freed by the caller.
    for (ArchiveMember *m = afl->memb_list; m; m = m->next)
        if (strcasecmp(m->name, name) == 0) return m;
    return nullptr;
}

// One cursor over the block being compressed: one compression at a time.
char *compress_buff;
long compress_buff_len;

// Input callback for both the deflater and the inflater: hands out the block piece by piece, moves
// the cursor, and returns 0 once the block is used up.
long arc_compress_func(char *buff, long size, void *) {
    if (compress_buff_len <= 0) return 0;
    long n = size < compress_buff_len ? size : compress_buff_len;
    memcpy(buff, compress_buff, static_cast<size_t>(n));
    compress_buff += n;
    compress_buff_len -= n;
    return n;
}

// Collects a coder's whole output in a buffer that doubles when full.
template <typename Handler, typename Run, typename Close>
void *collect(Handler h, Run run, Close close, long *out_size) {
    *out_size = 0;
    // Without a handler there is nothing to run or close.
    if (h == nullptr) return nullptr;
    size_t cap = 1024, used = 0;
    char *out = static_cast<char *>(malloc(cap));
    for (;;) {
        if (out == nullptr) break;
        // Growing before the call means the coder is given at least one free byte, so a result of
        // 0 means the end of output and not a full buffer. The capacity goes 1024, 2048, 4096 and
        // so on.
        if (used == cap) {
            char *grown = static_cast<char *>(realloc(out, cap * 2));
            // realloc leaves the old block alive when it fails, so it is freed here; the NULL then
            // leads to the common exit, which still closes the handler.
            if (grown == nullptr) {
                free(out);
                out = nullptr;
                break;
            }
            out = grown, cap *= 2;
        }
        long n = run(h, out + used, static_cast<long>(cap - used));
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(h);
    // No output counts as failure: the result is NULL and the size stays 0. Otherwise the caller
    // owns the block and releases it with free.
    if (out == nullptr || used == 0) {
        free(out);
        return nullptr;
    }
    *out_size = static_cast<long>(used);
    return out;
}

}  // namespace

ArchiveMember *arc_parse_entry(UrlStream *url, int type) {
    ArchiveMember *(*next_header_entry)(void);
    switch (type) {
        case ARCHIVE_TAR:
        case ARCHIVE_TGZ: next_header_entry = next_tar_entry; break;
        case ARCHIVE_ZIP: next_header_entry = next_zip_entry; break;
        case ARCHIVE_LZH: next_header_entry = next_lzh_entry; break;
        case ARCHIVE_MIME: next_header_entry = next_mime_entry; break;
        default: return nullptr;
    }
    UrlStream *orig = nullptr;
    if (type == ARCHIVE_TGZ) {
        // The inflating stream takes bare deflate data, so the gzip header has to be consumed
        // first.
        if (skip_gzip_header(url) != ARCHIVEC_DEFLATED) {
            url_close(url);
            return nullptr;
        }
        // The compressed stream is kept aside because it must stay open under the inflating one
        // and is closed separately at the end.
        orig = url;
        url = url_inflate_open(orig, -1, 0);
        if (url == nullptr) {
            url_close(orig);
            return nullptr;
        }
    } else if (type == ARCHIVE_MIME && url->url_seek == nullptr) {
        // Mail data from a stream that cannot seek is put behind a cache stream before the reader
        // gets it.
        UrlStream *cached = url_cache_open(url, 1);
        if (cached == nullptr) {
            url_close(url);
            return nullptr;
        }
        url = cached;
    }

    arc_handler.url = url;
    // Decides how arc_place_data records a member: by offset in a plain file, by a copy in memory
    // otherwise. A .tar.gz takes the second way, since url is the inflating stream by now.
    arc_handler.isfile = url->type == URL_file_t;
    // Is 0 during the first call of the header reader and goes up by one after each call.
    arc_handler.counter = 0;
    arc_handler.pos = 0;
    ArchiveMember *first = nullptr, *last = nullptr;
    for (;;) {
        ArchiveMember *entry = next_header_entry();
        arc_handler.counter++;
        if (entry == nullptr) break;
        if (last)
            last->next = entry;
        else
            first = entry;
        // One call may return several linked entries, so last has to move to the end of that chain
        // or the next append would cut it off.
        last = entry;
        while (last->next) last = last->next;
    }
    // The upper stream is closed before the one it reads from.
    url_close(url);
    if (orig) url_close(orig);
    // Clears the pointer to the stream just closed.
    arc_handler = ArchiveHandler{};
    return first;
}

int get_archive_type(char *archive_name) {
    if (strncmp(archive_name, "mail:", 5) == 0 || strncmp(archive_name, "mime:", 5) == 0) return ARCHIVE_MIME;
    const char *hash = strrchr(archive_name, '#');
    // Only the part before the last '#' is tested, so "a.zip#b.mid" is a ZIP and the member's own
    // extension plays no part.
    size_t n = hash ? static_cast<size_t>(hash - archive_name) : strlen(archive_name);
    for (const ArchiveExt &e : archive_ext_list)
        if (ends_with_nocase(archive_name, n, e.ext)) return e.type;
    // Catches directories written without a trailing slash, after the cheaper tests on the name
    // alone.
    if (url_check_type(archive_name) == URL_dir_t) return ARCHIVE_DIR;
    return -1;
}

char **expand_archive_names(int *nfiles_in_out, char **files) {
    StringTable s;
    init_string_table(&s);
    expand_names(&s, *nfiles_in_out, files, 0);
    *nfiles_in_out = static_cast<int>(s.nstring);
    // Released here and not inside expand_names, because the outer levels of its recursion still
    // use their pool names.
    reuse_mblock(&arc_buffer);
    return make_string_array(&s);
}

UrlStream *url_arc_open(char *name) {
    char *member;
    char *base = archive_part(name, &member);
    // Without a '#' this is no member name. The pool needs no release, as archive_part has
    // allocated nothing.
    if (member == nullptr) return nullptr;
    ArchiveFileList *afl = regist_archive(base);
    ArchiveMember *entry = afl ? find_member(afl, member) : nullptr;
    if (entry == nullptr) {
        reuse_mblock(&arc_buffer);
        return nullptr;
    }
    UrlStream *reader;
    // A member of an archive that was not a plain file has its compressed bytes in memory; the
    // others are read again from the archive at the recorded offset.
    if (entry->cache) {
        reader = url_mem_open(entry->cache + entry->start, entry->compsize, 0);
    } else {
        reader = url_file_open(afl->archive_name);
        if (reader && url_seek(reader, entry->start, SEEK_SET) == -1) {
            url_close(reader);
            reader = nullptr;
        }
    }
    // The pool names are finished with: the list holds its own archive name, and the member's
    // details come from the entry.
    reuse_mblock(&arc_buffer);
    if (reader == nullptr) return nullptr;

    URL_arc *u = reinterpret_cast<URL_arc *>(alloc_url(sizeof(URL_arc)));
    u->common.type = URL_arc_t;
    u->common.url_read = url_arc_read;
    u->common.url_tell = url_arc_tell;
    u->common.url_close = url_arc_close;
    u->reader = reader;
    u->pos = 0;
    u->origsize = entry->origsize;
    u->comptype = entry->comptype;
    u->decoder = nullptr;
    int c = entry->comptype;
    // Nothing reads past the member's stored bytes.
    url_set_readlimit(reader, entry->compsize);
    if (stored_code(c)) {
        // Stored data is as long as its packed form, so an unknown size can be filled in.
        if (u->origsize < 0) u->origsize = entry->compsize;
        return &u->common;
    }
    if (c == ARCHIVEC_DEFLATED) {
        u->decoder = open_inflate_handler(archiver_compressed_read, u);
    } else if (c >= ARCHIVEC_IMPLODED_LIT8 && c <= ARCHIVEC_IMPLODED_NOLIT4) {
        // The difference turns the code into a variant number from 0, which holds only inside the
        // range tested above.
        u->decoder = open_explode_handler(archiver_compressed_read, c - ARCHIVEC_IMPLODED_LIT8, entry->compsize,
                                          entry->origsize, u);
    } else if (lzh_code(c)) {
        u->decoder = open_unlzh_handler(archiver_compressed_read, lzh_methods[c - ARCHIVEC_LZHED], entry->compsize,
                                        entry->origsize, u);
    }
    // Covers a decoder that would not open as well as a method that has none, such as "-lh7-". The
    // error codes are set after the close, which puts back the earlier errno.
    if (u->decoder == nullptr) {
        url_arc_close(&u->common);
        errno = ENOENT;
        url_errno = URLERR_CANTOPEN;
        return nullptr;
    }
    return &u->common;
}

// Leaves the index empty, so archives are read anew when next named. Pointers to members are dead
// after this.
void free_archive_files(void) {
    while (arc_filelist) {
        ArchiveFileList *next = arc_filelist->next;
        for (ArchiveMember *m = arc_filelist->memb_list; m;) {
            // The link is read before its node is freed.
            ArchiveMember *n = m->next;
            free_entry_node(m);
            m = n;
        }
        free(arc_filelist->archive_name);
        free(arc_filelist);
        arc_filelist = next;
    }
}

// Wildcards.  Bytes compare as signed 8-bit values, as the matcher always
// has; '\x' with two hex digits matches one byte.
namespace {

// Two hex digits as 0 to 255: "4a" gives 4 * 16 + 10 = 74. The first character that is no digit,
// the NUL included, gives -1, so nothing past the end of the pattern is read.
int ParseHex(const char *p) {
    int v = 0;
    for (int i = 0; i < 2; i++) {
        char c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Folds only ASCII a to z; bytes from 0x80 up, negative here, pass unchanged.
signed char fold(signed char c, bool nocase) {
    return (nocase && c >= 'a' && c <= 'z') ? static_cast<signed char>(c - 'a' + 'A') : c;
}

// 1 match, 0 no match, -1 the text ended (no later '*' can help).
int DoMatchAny(const signed char *text, const signed char *p, bool nocase) {
    for (; *p; text++, p++) {
        // Only a '*' can match an empty rest.
        if (*text == 0 && *p != '*') return -1;
        switch (*p) {
            case '\\': {
                if (p[1] == 'x') {
                    int v = ParseHex(reinterpret_cast<const char *>(p + 2));
                    if (v < 0 || *text != v) return 0;
                    // Moves to the second hex digit; the loop's own step then passes it.
                    p += 3;
                    break;
                }
                p++;
                // A backslash at the end of the pattern has nothing to quote and matches nothing.
                if (*p == 0) return 0;
                if (fold(*text, nocase) != fold(*p, nocase)) return 0;
                break;
            }
            case '?': break;
            case '*': {
                while (*++p == '*') {
                }
                // A '*' at the end takes whatever is left without a search.
                if (*p == 0) return 1;
                for (; *text; text++) {
                    // Tries the rest of the pattern at each later start. A -1 ends the search at
                    // once, since later starts have even less text: "*b*c" on "abab" matches the
                    // first 'b', finds no 'c' and gives up without trying the second 'b'.
                    int r = DoMatchAny(text, p, nocase);
                    if (r != 0) return r;
                }
                return -1;
            }
            case '[': {
                bool reverse = p[1] == '!';
                if (reverse) p++;
                bool matched = false;
                // The member before the current one, which becomes the lower end when a '-'
                // follows.
                signed char last = 0;
                // A ']' or '-' first in the class is an ordinary member.
                if (p[1] == ']' || p[1] == '-') {
                    p++;
                    if (*p == *text) matched = true;
                    last = *p;
                }
                while (p[1] != 0 && *++p != ']') {
                    // In "[a-f]" last is 'a' and p steps on to 'f', so 'c' matches by lying
                    // between them. A '-' right before the ']' is an ordinary member.
                    if (*p == '-' && p[1] != ']' && p[1] != 0) {
                        p++;
                        if (fold(*text, nocase) <= fold(*p, nocase) && fold(*text, nocase) >= fold(last, nocase))
                            matched = true;
                    } else if (fold(*text, nocase) == fold(*p, nocase)) {
                        matched = true;
                    }
                    last = *p;
                }
                // Fails both for a plain class without a hit and for a '!' class with one.
                if (matched == reverse) return 0;
                if (*p == 0) p--;  // an unclosed class ends with the pattern
                break;
            }
            default:
                if (fold(*text, nocase) != fold(*p, nocase)) return 0;
        }
    }
    // Text left over gives 0, not -1, so that an enclosing '*' goes on: "*b" on "abb" fails at the
    // first 'b' and matches at the second.
    return *text == 0;
}

int wildmat(char *text, char *pattern, bool nocase) {
    if (pattern[0] == '*' && pattern[1] == '\0') return 1;
    // Comparing with 1 turns the internal -1 into a plain "no match".
    return DoMatchAny(reinterpret_cast<const signed char *>(text), reinterpret_cast<const signed char *>(pattern),
                      nocase) == 1;
}

}  // namespace

int arc_wildmat(char *text, char *pattern) { return wildmat(text, pattern, false); }
int arc_case_wildmat(char *text, char *pattern) { return wildmat(text, pattern, true); }

void *arc_compress(void *buff, long bufsiz, int compress_level, long *compressed_size) {
    // The cursor is shared with arc_decompress and has to be set before the coder runs, as
    // arc_compress_func draws from it.
    compress_buff = static_cast<char *>(buff);
    compress_buff_len = bufsiz;
    return collect(open_deflate_handler(arc_compress_func, nullptr, compress_level), zip_deflate,
                   close_deflate_handler, compressed_size);
}

void *arc_decompress(void *buff, long bufsiz, long *decompressed_size) {
    compress_buff = static_cast<char *>(buff);
    compress_buff_len = bufsiz;
    return collect(open_inflate_handler(arc_compress_func, nullptr), zip_inflate, close_inflate_handler,
                   decompressed_size);
}

// On success the stream stands at the first byte of deflate data. On -1 it has already moved, so a
// caller that wants to try something else must go back itself.
int skip_gzip_header(UrlStream *url) {
    int c = url_getc(url);
    if (c == 0) {  // a 128-byte prefix
        // The zero byte already read and these 127 make up the 128.
        url_skip(url, 127);
        c = url_getc(url);
    }
    // The two gzip magic bytes, then method 8, deflate.
    if (c != 0x1F || url_getc(url) != 0x8B || url_getc(url) != 8) return -1;
    int flags = url_getc(url);
    if (flags < 0 || (flags & 0x20)) return -1;
    // Modification time (4 bytes), extra flags and system, none of them used.
    for (int i = 0; i < 6; i++)
        if (url_getc(url) < 0) return -1;
    if (flags & 0x02) {
        url_getc(url);
        url_getc(url);
    }
    if (flags & 0x04) {
        int lo = url_getc(url), hi = url_getc(url);
        if (lo < 0 || hi < 0) return -1;
        // The length is little-endian: bytes 0x10 and 0x01 mean 272 bytes to skip.
        url_skip(url, lo | (hi << 8));
    }
    // The file name, then the comment, in the order they are stored; both end with a NUL. Data
    // that ends before the NUL makes the header invalid.
    for (int bit : {0x08, 0x10}) {
        if (!(flags & bit)) continue;
        while ((c = url_getc(url)) > 0) {
        }
        if (c < 0) return -1;
    }
    return ARCHIVEC_DEFLATED;
}

// hdrsiz is set even when the header is refused and then tells where parsing stopped; it is left
// untouched only when the memory stream cannot be opened.
int parse_gzip_header_bytes(char *gz, long maxparse, long *hdrsiz) {
    UrlStream *url = url_mem_open(gz, maxparse, 0);
    if (url == nullptr) return -1;
    int r = skip_gzip_header(url);
    *hdrsiz = url_tell(url);
    url_close(url);
    return r;
}

ArchiveMember *new_entry_node(char *filename, int len) {
    ArchiveMember *e = static_cast<ArchiveMember *>(safe_malloc(sizeof(ArchiveMember)));
    // Zeroing leaves next and cache NULL, so a node can be linked or freed before its reader has
    // filled it in.
    memset(e, 0, sizeof *e);
    e->name = static_cast<char *>(safe_malloc(static_cast<size_t>(len) + 1));
    // Takes len bytes and adds the NUL, so the name may come straight from a header without one.
    memcpy(e->name, filename, static_cast<size_t>(len));
    e->name[len] = '\0';
    return e;
}

// Frees one node and does not follow next. The cache is released with free, so it must come from
// malloc, as in arc_read_whole.
void free_entry_node(ArchiveMember *entry) {
    if (entry == nullptr) return;
    free(entry->name);
    free(entry->cache);
    free(entry);
}

long arc_read(void *buff, long n) {
    long got = n > 0 ? url_nread(arc_handler.url, buff, n) : 0;
    // A read error looks like the end of data, so callers need only compare the count with what
    // they asked for.
    if (got < 0) got = 0;
    if (arc_handler.isfile) arc_handler.pos += got;
    return got;
}

int arc_skip(long n) {
    if (n <= 0) return 0;
    if (arc_handler.isfile) {
        // For plain files pos is the absolute offset, kept up to date by arc_read, so a skip is
        // one seek however large it is.
        arc_handler.pos += n;
        return url_seek(arc_handler.url, arc_handler.pos, SEEK_SET) == -1 ? -1 : 0;
    }
    char buf[4096];
    // Other streams are read and thrown away: 10000 bytes go as 4096, 4096 and 1808. Running out
    // of data first gives -1.
    while (n > 0) {
        long want = n < static_cast<long>(sizeof buf) ? n : static_cast<long>(sizeof buf);
        long got = arc_read(buf, want);
        if (got <= 0) return -1;
        n -= got;
    }
    return 0;
}

char *arc_read_whole(long size) {
    if (size < 0) return nullptr;
    // The size comes from the archive's header, so memory grows with the data that really arrives:
    // 200000 bytes are reached through 65536, 131072 and 200000. A false huge size fails at the
    // end of the data without having been allocated in full.
    size_t cap = size < 65536 ? static_cast<size_t>(size) : 65536;
    // Asking for at least one byte gives an empty member a buffer of its own, so NULL means
    // failure only.
    char *buf = static_cast<char *>(malloc(cap ? cap : 1));
    size_t used = 0;
    while (buf != nullptr && used < static_cast<size_t>(size)) {
        if (used == cap) {
            size_t grown_cap = cap * 2 < static_cast<size_t>(size) ? cap * 2 : static_cast<size_t>(size);
            char *grown = static_cast<char *>(realloc(buf, grown_cap));
            // buf still holds the old block and used is below size, so the check after the loop
            // frees it.
            if (grown == nullptr) break;
            buf = grown, cap = grown_cap;
        }
        long got = arc_read(buf + used, static_cast<long>(cap - used));
        if (got <= 0) break;
        used += static_cast<size_t>(got);
    }
    if (buf == nullptr || used < static_cast<size_t>(size)) {
        free(buf);
        return nullptr;
    }
    return buf;
}

// Called with the handler at the member's first stored byte and compsize already set; on success
// the handler stands just past the data, ready for the next header.
int arc_place_data(ArchiveMember *entry) {
    if (arc_handler.isfile) {
        entry->start = arc_handler.pos;
        return arc_skip(entry->compsize);
    }
    // url_arc_open adds start to the cache pointer, so it has to be 0 for a member kept in memory.
    entry->start = 0;
    entry->cache = arc_read_whole(entry->compsize);
    return entry->cache ? 0 : -1;
}
