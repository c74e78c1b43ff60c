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
