// Stream kind 1: plain files and standard input, chosen by name.
#pragma once
#include "streams/url.h"

extern UrlModule URL_module_file;
int name_file_check(char *url_string);
UrlStream *url_file_open(char *fname);
