// Expansion of playlists and archive names in the song list.
#pragma once

// A new array of names: playlists replaced by their lines, archives by
// their members; NULL with *nfiles_in_out 0 when nothing is left.
char **expand_file_archives(char **files, int *nfiles_in_out);
// Playlists only: a StringTable array (element 0 owns the texts).
char **expand_file_lists(char **files, int *nfiles_in_out);

// Playlists that could not be opened so far (each was reported); the
// program then ends with status 1.
extern int unreadable_playlists;
