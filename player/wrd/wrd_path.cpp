/*
 * Keeps the search list for the files a script names and opens them along it. wrd_init_path has to
 * run for each song before any lookup, since it rebuilds path_list from the defaults and
 * current_file_info; wrd_add_path can extend the list afterwards. Entries are tried in list order
 * and the first that opens wins.
 */
#include "player/wrd/wrd_path.h"

#include <cstring>
#include <string>

#include "player/song/event_list.h"
#include "streams/archive.h"

StringTable default_path_list;
StringTable path_list;

static bool in_list(StringTable &t, const std::string &s) {
    for (StringTableEntry *e = t.head; e; e = e->next)
        if (s == e->string) return true;
    return false;
}

static bool add_unique(StringTable &t, const std::string &s) {
    if (in_list(t, s)) return false;
    put_string_table(&t, s.data(), static_cast<int>(s.size()));
    return true;
}

void wrd_init_path(void) {
    delete_string_table(&path_list);
    init_string_table(&path_list);
    for (StringTableEntry *e = default_path_list.head; e; e = e->next) add_unique(path_list, e->string);
    if (current_file_info == nullptr || current_file_info->path == nullptr) return;
    std::string song = current_file_info->path;
    // For a song "/a/x.lzh#d/s.mid" the list gains "/a/x.lzh#" and then "/a/x.lzh#d/".
    size_t hash = song.find('#');
    if (hash != std::string::npos) add_unique(path_list, song.substr(0, hash + 1));
    size_t slash = song.rfind('/');
    if (slash != std::string::npos) add_unique(path_list, song.substr(0, slash + 1));
}

void wrd_add_path(const char *path, int length) {
    std::string p = length > 0 ? std::string(path, strnlen(path, static_cast<size_t>(length))) : std::string(path);
    if (!add_unique(path_list, p)) return;
    if (current_file_info == nullptr || current_file_info->path == nullptr) return;
    if (get_archive_type(current_file_info->path) == -1) return;
    std::string song = current_file_info->path;
    // For an archived song the directory is also looked for inside the archive: "pic" with the
    // song "/a/x.lzh#s.mid" adds "/a/x.lzh#pic" after the plain "pic".
    size_t hash = song.rfind('#');
    if (hash == std::string::npos) return;
    add_unique(path_list, song.substr(0, hash + 1) + p);
}

void wrd_add_default_path(const char *path) {
    put_string_table(&default_path_list, path, static_cast<int>(strlen(path)));
}

// Script names are data: the pipe kind is off, so none runs a command.
static InputFile *open_plain(const std::string &name) {
    std::string copy = name;
    return open_file_nocmd(copy.data(), 0, 0);
}

InputFile *wrd_open_file(const char *name) {
    std::string n = name;
    if (get_archive_type(n.data()) != -1) return open_plain(n);
    for (StringTableEntry *e = path_list.head; e; e = e->next) {
        std::string dir = e->string;
        std::string full = dir;
        // A '/' goes in unless the entry is empty or already ends in '/' or '#', so "/a/x.lzh#"
        // and "p.mag" join to "/a/x.lzh#p.mag".
        if (!dir.empty() && dir.back() != '/' && dir.back() != '#') full += '/';
        full += n;
        if (InputFile *tf = open_plain(full)) return tf;
    }
    return open_plain(n);
}
