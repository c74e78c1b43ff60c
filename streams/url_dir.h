// Stream kind 2: a directory's entry names, read from a per-run cache that
// is refreshed when the directory's modification time changes.
#pragma once
#include "streams/url.h"

extern UrlModule URL_module_dir;
int name_dir_check(char *url_string);
UrlStream *url_dir_open(char *directory_name);
// The directory name of a kind 2 stream; NULL for any other kind.
char *url_dir_name(UrlStream *url);
