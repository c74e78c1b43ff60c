// The input-file layer: every song, patch, SoundFont, configuration file,
// WRD script and playlist opens here, along the search path, through
// archives and decompressors.
#pragma once
#include <cstddef>
#include <cstdint>

#include "streams/url.h"

struct InputFile {
    UrlStream *url;
    char *tmpname;  // temporary file to delete on close, or NULL
};

struct PathList {
    char *path;
    PathList *next;
};

extern char current_filename[1024];
extern int open_file_noise_mode;

// decompress: 0 none; 1 gzip in process and the first decompressor table;
// 2 both tables.  noise: 0 silent, 1 failures other than a missing file,
// 2 also names that could not be opened at all.
InputFile *open_file(char *name, int decompress, int noise);
InputFile *open_with_mem(char *mem, long memlen, int noise);
void close_file(InputFile *tf);
long tf_read(void *buff, int size, int nitems, InputFile *tf);
// Every reader's checked reads: exactly n bytes, or false when the file
// ends first.
bool tf_read_exact(InputFile *tf, void *buf, size_t n);
bool tf_skip_exact(InputFile *tf, int64_t n);
char *tf_gets(char *buff, int n, InputFile *tf);
void skip(InputFile *tf, long len);
long tf_seek(InputFile *tf, long offset, int whence);
long tf_tell(InputFile *tf);
void add_to_pathlist(char *path);
InputFile *try_to_open(char *name, int decompress);

inline int tf_getc(InputFile *tf) { return url_getc(tf->url); }

// As open_file, but no name may run a command (the pipe kind is disabled
// for the call): for names that come from data (playlists, archives, mail,
// WRD scripts, configuration the user did not write).
InputFile *open_file_nocmd(char *name, int decompress, int noise);

// The search path back to its start ("./" alone), for tests.
void clear_pathlist(void);
