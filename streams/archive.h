// Archive index and member streams: an archive's headers are read once per
// run; "archive#member" opens a member as a decoding stream.
#pragma once
#include "streams/url.h"

enum {
    ARCHIVE_TAR = 0,
    ARCHIVE_TGZ = 1,
    ARCHIVE_ZIP = 2,
    ARCHIVE_LZH = 3,
    ARCHIVE_DIR = 4,
    ARCHIVE_MIME = 5,
};

// Compression codes of a member.
enum {
    ARCHIVEC_STORED = 0,
    ARCHIVEC_DEFLATED = 4,
    ARCHIVEC_SHRUNKED = 5,
    ARCHIVEC_REDUCED1 = 6,
    ARCHIVEC_REDUCED2 = 7,
    ARCHIVEC_REDUCED3 = 8,
    ARCHIVEC_REDUCED4 = 9,
    ARCHIVEC_IMPLODED_LIT8 = 11,
    ARCHIVEC_IMPLODED_LIT4 = 12,
    ARCHIVEC_IMPLODED_NOLIT8 = 13,
    ARCHIVEC_IMPLODED_NOLIT4 = 14,
    ARCHIVEC_TOKENIZED = -1,
    ARCHIVEC_LZHED = 16,  // + index in the LZH method table
};

// Part encodings of a mail member, continuing the codes above.
enum {
    ARCHIVEC_UUENCODED = 28,
    ARCHIVEC_B64ENCODED = 29,
    ARCHIVEC_QSENCODED = 30,
    ARCHIVEC_HQXENCODED = 31,
};

struct ArchiveMember {
    ArchiveMember *next;
    char *name;
    int comptype;
    long compsize;
    long origsize;  // -1 unknown
    long start;
    char *cache;
};

int get_archive_type(char *archive_name);
// The result is flattened by make_string_array: free element 0, then it.
char **expand_archive_names(int *nfiles_in_out, char **files);
UrlStream *url_arc_open(char *name);
void free_archive_files(void);
int arc_wildmat(char *text, char *pattern);
int arc_case_wildmat(char *text, char *pattern);
void *arc_compress(void *buff, long bufsiz, int compress_level, long *compressed_size);
void *arc_decompress(void *buff, long bufsiz, long *decompressed_size);
int skip_gzip_header(UrlStream *url);
int parse_gzip_header_bytes(char *gz, long maxparse, long *hdrsiz);
ArchiveMember *new_entry_node(char *filename, int len);
void free_entry_node(ArchiveMember *entry);

// Receives one message text about an archive; NULL: silent.
extern void (*arc_error_handler)(char *error_message);

// The indexing state: set while one archive is indexed, read by the member
// readers.  pos is kept only for plain files.
struct ArchiveHandler {
    UrlStream *url;
    int isfile;
    int counter;  // members read so far
    long pos;     // position in the archive file
};
extern ArchiveHandler arc_handler;

extern const char *const lzh_methods[12];

// Indexes an archive of the given type read from url (closed afterwards;
// a gzip-compressed tar is inflated on the way): the member list, maybe
// empty.  Leaves arc_handler cleared.
ArchiveMember *arc_parse_entry(UrlStream *url, int type);

// Decodes a block of mail text by its part encoding (ARCHIVEC_UUENCODED and
// on; 0 returns the block as it is).  The block is taken over and freed.
// The decoded bytes on the heap and their count, or NULL.
void *arc_mime_decode(void *data, long size, int code, long *out_size);

// Member readers, one per archive format: the next member (maybe a chain),
// NULL at the end or at the first header that cannot be read.
ArchiveMember *next_tar_entry(void);
ArchiveMember *next_zip_entry(void);
ArchiveMember *next_lzh_entry(void);
ArchiveMember *next_mime_entry(void);

// Helpers the readers share; all keep arc_handler.pos.  arc_read reads up
// to n bytes and gives the count; arc_skip passes over n bytes (0 on
// success, -1 when the data ended first).
long arc_read(void *buff, long n);
int arc_skip(long n);
// Reads a member's data: a plain-file archive keeps the offset and skips
// the data; any other gets the data into entry->cache.  -1 when the data
// ends first.
int arc_place_data(ArchiveMember *entry);
// Reads exactly size bytes into a new heap block, growing it as the data
// arrives, so a size field larger than the data allocates only what is
// there; NULL (nothing allocated) when the data ends first.
char *arc_read_whole(long size);
