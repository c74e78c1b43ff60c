// The library's file layer: the search path, opening with decompression
// through external programs, and the memory allocation its readers use.
// It never ends the host: a refused allocation returns NULL, marks the
// failure and the caller's load fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr size_t LIB_FILENAME_MAX = 1024;
constexpr size_t LIB_MALLOC_LIMIT = 2097152;

struct LibStream {
    FILE *fp;
    int pid;  // the decompressor, or -1 for a plain file
};

extern char current_filename[LIB_FILENAME_MAX];

LibStream *open_file(const char *name, int decompress, int noise_mode);
// While a list is given, open_file notes there every name it tries and
// what came of it (0 opened, else the errno), so a caller can say where it
// looked; NULL stops the noting.
struct OpenAttempt {
    std::string name;
    int error;
};
void trace_opens(std::vector<OpenAttempt> *into);
void close_file(LibStream *s);
// Reads and discards count bytes; false when the data ended first.
bool skip(LibStream *s, size_t count);
void add_to_pathlist(const char *dir);
// Back to the built-in directory alone.
void clear_pathlist();
// LARKSPINDIR, then $MMBASE/LARKSPIN, then the built-in directory.
void init_pathlist();
// The built-in data directory.
const char *builtin_data_dir();

// NULL above LIB_MALLOC_LIMIT or when memory is short (reported once as fatal).
void *safe_malloc(size_t count);
// False, with safe_malloc's report, when count is above LIB_MALLOC_LIMIT:
// for a reader that refuses what it would have to allocate later.
bool allocation_allowed(size_t count);
// Set by a refused allocation; the driver clears it before a load.
extern bool lib_memory_failed;
