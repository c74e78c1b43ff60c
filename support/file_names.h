// Path-name order, sorting, separators and extension tests.
#pragma once

int check_file_extension(const char *filename, const char *ext, int decompress);
int pathcmp(const char *p1, const char *p2, int ignore_case);
void sort_pathname(char **files, int nfiles);
char *pathsep_strchr(const char *path);
char *pathsep_strrchr(const char *path);
