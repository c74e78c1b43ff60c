// The mail reader of the archive layer: a mail file's MIME parts become
// members, decoded (uuencode, Base64, quoted-printable, BinHex) and kept in
// memory compressed; a tar, zip or LZH file attached contributes its own
// members.  The whole mail is indexed on the reader's first call.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streams/archive.h"
#include "streams/url_b64decode.h"
#include "streams/url_hqxdecode.h"
#include "streams/url_mem.h"
#include "streams/url_qsdecode.h"
#include "streams/url_uudecode.h"
#include "support/memory.h"

namespace {

// Buffer size with the terminator counted, so whole_read_line keeps at most 8191 characters of a
// line.
constexpr int MIME_LINE = 8192;
// Bounds the search of a large part: a "begin" line after the first 1024 lines is not noticed, and
// the part keeps its declared encoding.
constexpr int MIME_SCAN_LINES = 1024;

// The multipart boundaries being read, innermost on top.
struct StringStack {
    std::vector<std::string> v;
};
void init_string_stack(StringStack *s) { s->v.clear(); }
void push_string_stack(StringStack *s, const std::string &str) { s->v.push_back(str); }
// The pointer refers into the vector, so it must be fetched again after a push or pop.
const std::string *top_string_stack(StringStack *s) { return s->v.empty() ? nullptr : &s->v.back(); }
void pop_string_stack(StringStack *s) {
    if (!s->v.empty()) s->v.pop_back();
}
void delete_string_stack(StringStack *s) { s->v.clear(); }

// One line without its line end; a line longer than the buffer is cut and
// the rest of it skipped.  false at the end of input.
bool whole_read_line(UrlStream *url, char *buff, int size) {
    if (url_gets(url, buff, size) == nullptr) return false;
    size_t len = strlen(buff);
    if (len > 0 && buff[len - 1] == '\n') {
        // Dropping the rest of a cut line makes the next read start on a fresh line; otherwise the
        // tail could pass for a header or boundary. A final line with no newline that fits the
        // buffer is returned as it is. "abc\r\n" goes from length 5 to 4 to 3.
        len--;
    } else if (len == static_cast<size_t>(size) - 1) {
        char rest[MIME_LINE];
        while (url_gets(url, rest, sizeof rest)) {
            size_t n = strlen(rest);
            if (n > 0 && rest[n - 1] == '\n') break;
        }
    }
    if (len > 0 && buff[len - 1] == '\r') len--;
    buff[len] = '\0';
    return true;
}

// The header reader: the current field and a one-line look-ahead.
struct MimeHeaderStream {
    // The look-ahead is needed because a field is known to be complete only once the following
    // line proves not to continue it. eof stays set from the first failed read on, and
    // next_mime_entry tests it after each header block.
    UrlStream *url;
    char line[MIME_LINE];
    char lookahead[MIME_LINE];
    bool have_lookahead;
    int eof;
    std::string name, value;
};

void init_mime_stream(MimeHeaderStream *ms, UrlStream *url) {
    ms->url = url;
    ms->have_lookahead = false;
    ms->eof = 0;
}
void end_mime_stream(MimeHeaderStream *ms) {
    ms->name.clear();
    ms->value.clear();
}

// Must run before the first next_mime_header of each block, as it loads the line that call starts
// from.
void begin_header_block(MimeHeaderStream *ms) {
    ms->have_lookahead = whole_read_line(ms->url, ms->lookahead, MIME_LINE);
    if (!ms->have_lookahead) ms->eof = 1;
}

// The next field of the header block into name and value; false at its end.
bool next_mime_header(MimeHeaderStream *ms) {
    // An empty look-ahead is the blank line that ends the headers. It has been consumed already,
    // so the stream stands at the first byte of the body.
    if (!ms->have_lookahead || ms->lookahead[0] == '\0') {
        ms->have_lookahead = false;
        return false;
    }
    strcpy(ms->line, ms->lookahead);
    size_t len = strlen(ms->line);
    for (;;) {
        if (!whole_read_line(ms->url, ms->lookahead, MIME_LINE)) {
            ms->have_lookahead = false;
            ms->eof = 1;
            break;
        }
        unsigned char c = static_cast<unsigned char>(ms->lookahead[0]);
        // A folded line is joined to the field with its tabs turned into spaces, and whatever
        // exceeds the buffer is dropped. "Content-Type: text/plain;" followed by a tab and
        // "name=x" becomes "Content-Type: text/plain; name=x".
        if (c == ' ' || c == '\t') {
            for (const char *p = ms->lookahead; *p && len < MIME_LINE - 1; p++)
                ms->line[len++] = *p == '\t' ? ' ' : *p;
            ms->line[len] = '\0';
            continue;
        }
        // This line starts the next field and stays in the look-ahead for the next call.
        if (isalpha(c) || c == '>') break;
        ms->have_lookahead = false;
        if (c != '\0') return false;  // not a header: the field is dropped
        break;                         // the empty line ends the block after this field
    }
    const char *colon = strchr(ms->line, ':');
    if (colon == nullptr) {
        ms->have_lookahead = false;
        return false;
    }
    ms->name.assign(ms->line, static_cast<size_t>(colon - ms->line));
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t') v++;
    ms->value = v;
    return true;
}

// Blank or empty input gives an empty string; the npos test keeps substr from being called with an
// invalid start.
std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The value of a parameter after the first ';' of a field value: quoted
// text, or an unquoted run of visible characters; empty when absent.
std::string mime_param(const std::string &value, const char *param) {
    size_t semi = value.find(';');
    if (semi == std::string::npos) return "";
    size_t plen = strlen(param);
    for (size_t i = semi + 1; i < value.size();) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) i++;
        // i never passes value.size() here, so the unsigned subtraction cannot wrap, and the
        // strict comparison guarantees that value[i + plen] exists.
        bool match = value.size() - i > plen && strncasecmp(value.c_str() + i, param, plen) == 0 &&
                     value[i + plen] == '=';
        size_t j = i;
        if (match) j += plen + 1;
        std::string text;
        if (j < value.size() && value[j] == '"') {
            size_t close = value.find('"', j + 1);
            // With no closing quote, the text runs to the end of the value.
            if (close == std::string::npos) close = value.size();
            text = value.substr(j + 1, close - j - 1);
            j = close + 1;
        } else {
            size_t k = j;
            while (k < value.size() && value[k] >= 0x23 && value[k] <= 0x7E && value[k] != ';') k++;
            if (match) text = value.substr(j, k - j);
            j = k;
        }
        if (match) return text;
        size_t next = value.find(';', j);
        if (next == std::string::npos) break;
        i = next + 1;
    }
    return "";
}

struct MimePart {
    std::string filename, ctype_name, encoding, boundary;
};

void read_part_headers(MimeHeaderStream *ms, MimePart *p) {
    begin_header_block(ms);
    while (next_mime_header(ms)) {
        const std::string &n = ms->name;
        const std::string &v = ms->value;
        if (strcasecmp(n.c_str(), "Content-Type") == 0) {
            if (v.find(';') == std::string::npos) continue;
            // Only multipart/mixed opens a nested level. Any other type, other multipart kinds
            // included, just supplies a fallback name, and its body is read as one part.
            if (strncasecmp(v.c_str(), "multipart/mixed", 15) == 0) {
                std::string b = mime_param(v, "boundary");
                if (!b.empty()) p->boundary = b;
            } else {
                p->ctype_name = mime_param(v, "name");
            }
        } else if (strcasecmp(n.c_str(), "Content-Disposition") == 0) {
            p->filename = mime_param(v, "filename");
        } else if (strcasecmp(n.c_str(), "Content-Transfer-Encoding") == 0) {
            p->encoding = trim(v);
        }
    }
}

enum BoundaryKind { BOUNDARY_NONE, BOUNDARY_NEXT, BOUNDARY_CLOSING };

// Finds the next line "--B" (or "--B--"); *end is the position before it
// (or the end of input) and the stream is left after it.
BoundaryKind seek_next_boundary(UrlStream *url, const std::string *boundary, long *end) {
    // With no multipart open, the body reaches to the end of the input.
    if (boundary == nullptr) {
        url_seek(url, 0, SEEK_END);
        *end = url_tell(url);
        return BOUNDARY_NONE;
    }
    char line[MIME_LINE];
    size_t blen = boundary->size();
    // The position is taken before each line is read, so the boundary line stays out of the part,
    // while the line break before it still counts as part data. With boundary "xyz", "--xyz" gives
    // BOUNDARY_NEXT and "--xyz--" gives BOUNDARY_CLOSING.
    for (;;) {
        *end = url_tell(url);
        if (!whole_read_line(url, line, sizeof line)) return BOUNDARY_NONE;
        if (strlen(line) >= blen + 2 && line[0] == '-' && line[1] == '-' &&
            strncmp(line + 2, boundary->c_str(), blen) == 0)
            return line[blen + 2] == '-' && line[blen + 3] == '-' ? BOUNDARY_CLOSING : BOUNDARY_NEXT;
    }
}

// Asking for three or four octal digits keeps prose such as "begin with" from passing as a
// uuencode header. For "644 a.txt", *after is left on the space before the name.
bool octal_mode(const char *p, const char **after) {
    const char *q = p;
    while (*q >= '0' && *q <= '7') q++;
    *after = q;
    return q - p >= 3 && q - p <= 4 && (*q == ' ' || *q == '\0');
}

// Looks into the first lines of a part for a uuencode "begin" line or a
// BinHex preamble; may move *start and set the name.
void scan_part_encoding(UrlStream *url, long *start, long end, int *code, std::string *name) {
    // The BinHex preamble is looked for only when the headers named no known encoding; a "begin"
    // line is accepted in either case.
    bool unknown = *code == ARCHIVEC_STORED;
    url_seek(url, *start, SEEK_SET);
    // Keeps the scan from running over the boundary into the next part. The limit must be lifted
    // again at the end, because the same stream is used for the rest of the mail.
    url_set_readlimit(url, end - *start);
    char line[MIME_LINE];
    for (int i = 0; i < MIME_SCAN_LINES && whole_read_line(url, line, sizeof line); i++) {
        const char *after;
        if (strncmp(line, "begin ", 6) == 0 && octal_mode(line + 6, &after)) {
            *code = ARCHIVEC_UUENCODED;
            *start = url_tell(url);
            std::string n = *after == ' ' ? trim(after + 1) : "";
            // A name on the "begin" line replaces the one from the headers.
            if (!n.empty()) *name = n;
            break;
        }
        if (unknown && (strncmp(line, "(This file", 10) == 0 || strncmp(line, "(Convert with", 13) == 0)) {
            int c;
            // The encoded data follows the first ':' after the preamble line, so *start is set
            // just past it. If the part ends before a colon, code and start stay unchanged.
            while ((c = url_getc(url)) >= 0 && c != ':') {
            }
            if (c == ':') {
                *code = ARCHIVEC_HQXENCODED;
                *start = url_tell(url);
            }
            break;
        }
    }
    url_set_readlimit(url, -1);
}

int encoding_code(const std::string &enc) {
    if (strcasecmp(enc.c_str(), "base64") == 0) return ARCHIVEC_B64ENCODED;
    if (strcasecmp(enc.c_str(), "quoted-printable") == 0) return ARCHIVEC_QSENCODED;
    if (strcasecmp(enc.c_str(), "x-uuencode") == 0) return ARCHIVEC_UUENCODED;
    // Absent or other encodings, "7bit" for example, land here, which also lets scan_part_encoding
    // inspect the body.
    return ARCHIVEC_STORED;
}

// The strict size test means that removing the suffix leaves at least one character.
bool ends_with_gz(const std::string &n) { return n.size() > 3 && strcasecmp(n.c_str() + n.size() - 3, ".gz") == 0; }

int inner_archive_type(const std::string &name) {
    static const struct {
        const char *ext;
        int type;
    } exts[] = {{".tar.gz", ARCHIVE_TGZ}, {".tgz", ARCHIVE_TGZ}, {".tar", ARCHIVE_TAR},
                {".zip", ARCHIVE_ZIP},    {".lzh", ARCHIVE_LZH}, {".lha", ARCHIVE_LZH}};
    for (const auto &e : exts) {
        size_t m = strlen(e.ext);
        if (name.size() >= m && strcasecmp(name.c_str() + name.size() - m, e.ext) == 0) return e.type;
    }
    return -1;
}

ArchiveMember *new_member(const std::string &name) {
    return new_entry_node(const_cast<char *>(name.c_str()), static_cast<int>(name.size()));
}

// The member (or members, for an archive inside) made of a part's bytes;
// NULL when the part is dropped.
ArchiveMember *make_part_member(UrlStream *url, std::string name, int code, long start, long end) {
    // Also reached when the scan moved start up to end, as when "begin" is the last line. An empty
    // part still becomes a member, with a heap block as its cache.
    if (end <= start) {
        ArchiveMember *e = new_member(name);
        e->cache = static_cast<char *>(safe_malloc(1));
        return e;
    }
    long size = end - start;
    char *raw = static_cast<char *>(malloc(static_cast<size_t>(size)));
    // A failed allocation drops this part alone; the caller goes on with the next one.
    if (raw == nullptr) return nullptr;
    url_seek(url, start, SEEK_SET);
    long got = url_nread(url, raw, size);
    if (got <= 0) {
        free(raw);
        return nullptr;
    }
    long dsize = 0;
    // raw belongs to arc_mime_decode from here on, so it is not freed on failure. The count passed
    // is what was really read, which may be less than size.
    char *data = static_cast<char *>(arc_mime_decode(raw, got, code, &dsize));
    if (data == nullptr) return nullptr;

    // Tested before the plain ".gz" case, so "a.tar.gz" is indexed as an archive instead of
    // becoming one gzip member.
    int type = inner_archive_type(name);
    if (type >= 0) {
        // arc_parse_entry works through the same global arc_handler and leaves it cleared, so the
        // state of the mail being indexed has to be saved and put back. The memory stream takes
        // over data, which is freed here only if that stream could not be opened.
        ArchiveHandler saved = arc_handler;
        UrlStream *mem = url_mem_open(data, dsize, 1);
        ArchiveMember *list = mem ? arc_parse_entry(mem, type) : nullptr;
        if (mem == nullptr) free(data);
        arc_handler = saved;
        return list;
    }
    long hdr = 0;
    if (ends_with_gz(name)) {
        name.resize(name.size() - 3);
        // Gzip data is already deflated, so it is kept whole and start skips its header. With 1000
        // bytes and a 10-byte header, start is 10 and compsize 990.
        if (parse_gzip_header_bytes(data, dsize, &hdr) == ARCHIVEC_DEFLATED) {
            ArchiveMember *e = new_member(name);
            e->cache = data;
            e->comptype = ARCHIVEC_DEFLATED;
            e->start = hdr;
            e->compsize = dsize - hdr;
            e->origsize = -1;
            return e;
        }
    }
    long csize = 0;
    char *packed = static_cast<char *>(arc_compress(data, dsize, 6, &csize));
    free(data);
    // The decoded bytes are gone by now, so a failed compression drops the part.
    if (packed == nullptr) return nullptr;
    ArchiveMember *e = new_member(name);
    e->cache = packed;
    e->comptype = ARCHIVEC_DEFLATED;
    e->compsize = csize;
    e->origsize = dsize;
    return e;
}

}  // namespace

void *arc_mime_decode(void *data, long size, int code, long *out_size) {
    *out_size = 0;
    // The returned pointer is the caller's own block here, so it must be freed once, through the
    // result.
    if (code == ARCHIVEC_STORED || data == nullptr || size <= 0) {
        *out_size = data ? size : 0;
        return data;
    }
    UrlStream *mem = url_mem_open(static_cast<char *>(data), size, 1);
    if (mem == nullptr) {
        free(data);
        return nullptr;
    }
    UrlStream *dec;
    switch (code) {
        case ARCHIVEC_UUENCODED: dec = url_uudecode_open(mem, 1); break;
        case ARCHIVEC_B64ENCODED: dec = url_b64decode_open(mem, 1); break;
        case ARCHIVEC_QSENCODED: dec = url_qsdecode_open(mem, 1); break;
        case ARCHIVEC_HQXENCODED: dec = url_hqxdecode_open(mem, 1, 1); break;
        default: dec = nullptr; break;
    }
    // An unknown code ends here as well; closing mem also disposes of the data it took over.
    if (dec == nullptr) {
        url_close(mem);
        return nullptr;
    }
    void *out = url_dump(dec, -1, out_size);
    url_close(dec);
    return out;
}

ArchiveMember *next_mime_entry(void) {
    // The first call returns the whole mail as one chain, so a call with members already counted
    // means the end.
    if (arc_handler.counter != 0) return nullptr;
    UrlStream *url = arc_handler.url;
    // The stream must be able to seek: each part is passed over once to find its end, then
    // revisited for scanning and reading.
    url_rewind(url);
    if (url_getc(url) == 0)
        url_skip(url, 127);  // a 128-byte prefix
    else
        url_rewind(url);

    MimeHeaderStream ms;
    init_mime_stream(&ms, url);
    StringStack boundaries;
    init_string_stack(&boundaries);
    ArchiveMember *first = nullptr, *last = nullptr;
    // part also counts dropped parts and the multipart's own header block. The text before the
    // first boundary is therefore part 1, and an unnamed first attachment becomes "part2".
    for (int part = 1;; part++) {
        MimePart p;
        read_part_headers(&ms, &p);
        if (ms.eof) break;
        // Pushed before the search, so that the text ahead of a multipart's first part ends at its
        // own boundary.
        if (!p.boundary.empty()) push_string_stack(&boundaries, p.boundary);
        long start = url_tell(url), end = start;
        BoundaryKind kind = seek_next_boundary(url, top_string_stack(&boundaries), &end);
        // Scanning and reading the part move the stream, so the place after the boundary line is
        // kept for the return before the next header block.
        long next = url_tell(url);

        std::string name = !p.filename.empty() ? p.filename : p.ctype_name;
        int code = encoding_code(p.encoding);
        // Base64 and quoted-printable parts are not scanned, since their lines are still encoded.
        if (code == ARCHIVEC_STORED || code == ARCHIVEC_UUENCODED)
            scan_part_encoding(url, &start, end, &code, &name);
        if (name.empty()) name = "part" + std::to_string(part);
        ArchiveMember *e = make_part_member(url, name, code, start, end);
        if (e) {
            if (last)
                last->next = e;
            else
                first = e;
            // An attached archive yields a chain, so last must move to its end or the next append
            // would cut off members.
            last = e;
            while (last->next) last = last->next;
        }
        url_seek(url, next, SEEK_SET);
        if (kind == BOUNDARY_NONE) break;
        // After a closing boundary the epilogue up to the enclosing
        // multipart's next boundary is not a part.
        while (kind == BOUNDARY_CLOSING) {
            // The enclosing boundary may turn out to be closing too, which repeats the loop. With
            // A around B, "--B--" pops B and looks for "--A"; finding "--A--" pops A, leaves no
            // outer boundary and ends the index.
            pop_string_stack(&boundaries);
            const std::string *outer = top_string_stack(&boundaries);
            if (outer == nullptr) break;
            long ignored;
            kind = seek_next_boundary(url, outer, &ignored);
        }
        if (kind != BOUNDARY_NEXT) break;
    }
    delete_string_stack(&boundaries);
    end_mime_stream(&ms);
    return first;
}
