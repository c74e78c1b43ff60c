/*
 * Tests file names for an extension, optionally beneath a compression suffix, and orders path
 * names for sorting. Sorting goes through pathcmp, which compares byte by byte using weights from
 * path_value, so the rules for slashes and case sit in that one place. Nothing here changes the
 * names; sorting only moves the pointers.
 */
#include "support/file_names.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

// The compression suffixes, in the order of the decompressor table.
static const char *const compress_ext[] = {".gz", ".bz2", ".Z", ".zip", ".lha", ".lzh", ".shn"};

int check_file_extension(const char *filename, const char *ext, int decompress) {
    size_t len = strlen(filename), elen = strlen(ext);
    // The strict comparison asks for at least one character before the extension, so a file named
    // just ".mid" does not match ".mid".
    if (len > elen && strncasecmp(filename + len - elen, ext, elen) == 0) return 1;
    if (!decompress) return 0;
    if (len > elen + 3 && strncasecmp(filename + len - elen - 3, ext, elen) == 0 &&
        strncasecmp(filename + len - 3, ".gz", 3) == 0)
        return 1;
    // For "song.mid.gz" and ".mid", the lengths 11, 4 and 3 put the extension at offset 4 and the
    // suffix at 8. Only one suffix is looked through.
    for (const char *c : compress_ext) {
        size_t slen = strlen(c);
        if (len > elen + slen && strncasecmp(filename + len - elen - slen, ext, elen) == 0 &&
            strncasecmp(filename + len - slen, c, slen) == 0)
            return 1;
    }
    return 0;
}

// A '/' weighs more than any byte when more follows, nothing when last.
static int path_value(const unsigned char *p, int ignore_case) {
    int c = *p;
    if (ignore_case && c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c == '/') c = p[1] ? 256 : 0;
    return c;
}

int pathcmp(const char *p1, const char *p2, int ignore_case) {
    const auto *a = reinterpret_cast<const unsigned char *>(p1);
    const auto *b = reinterpret_cast<const unsigned char *>(p2);
    for (;;) {
        int c1 = path_value(a, ignore_case), c2 = path_value(b, ignore_case);
        // A weight of 0 ends the walk, so neither pointer passes its terminator. "a/" equals "a",
        // and "a/b" sorts after "a.b" because 256 exceeds the dot's 46.
        if (c1 != c2 || c1 == 0) return c1 - c2;
        a++;
        b++;
    }
}

static int pathcmp_qsort(const void *a, const void *b) {
    // qsort hands over pointers to the array's elements, hence the extra dereference. Names
    // differing only in ASCII case compare equal, so their relative order is unspecified.
    return pathcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b), 1);
}

void sort_pathname(char **files, int nfiles) {
    if (nfiles > 1) qsort(files, static_cast<size_t>(nfiles), sizeof(char *), pathcmp_qsort);
}

char *pathsep_strchr(const char *path) { return const_cast<char *>(strchr(path, '/')); }

char *pathsep_strrchr(const char *path) { return const_cast<char *>(strrchr(path, '/')); }
