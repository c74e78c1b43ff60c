// Stand-in until the archive layer is built: no name is an archive.
#include "streams/archive.h"

#include <cstring>
#include <strings.h>

#include "support/memory.h"

void (*arc_error_handler)(char *) = nullptr;

int get_archive_type(char *) { return -1; }

char **expand_archive_names(int *nfiles_in_out, char **files) {
    int n = *nfiles_in_out;
    if (n <= 0) return nullptr;
    char **out = static_cast<char **>(safe_malloc((static_cast<size_t>(n) + 1) * sizeof(char *)));
    for (int i = 0; i < n; i++) out[i] = safe_strdup(files[i]);
    out[n] = nullptr;
    return out;
}

UrlStream *url_arc_open(char *) { return nullptr; }
void free_archive_files(void) {}
int arc_wildmat(char *text, char *pattern) { return strcmp(text, pattern) == 0; }
int arc_case_wildmat(char *text, char *pattern) { return strcasecmp(text, pattern) == 0; }
void *arc_compress(void *, long, int, long *) { return nullptr; }
void *arc_decompress(void *, long, long *) { return nullptr; }
int skip_gzip_header(UrlStream *) { return -1; }
int parse_gzip_header_bytes(char *, long, long *) { return -1; }
ArchiveMember *new_entry_node(char *, int) { return nullptr; }
void free_entry_node(ArchiveMember *) {}
