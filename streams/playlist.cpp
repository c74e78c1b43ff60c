// Expansion of the song list: playlists (a name after '@', or a name whose
// extension occurs in the playlist text) are replaced by their lines, then
// archives by their members.  Lines are data, not commands: a line that
// would open as a command is dropped, and nested lists open with the
// command kind disabled.
#include "streams/playlist.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "streams/archive.h"
#include "streams/input_file.h"
#include "support/shared_tables.h"
#include "support/string_table.h"

int unreadable_playlists = 0;

namespace {
constexpr int MAX_DEPTH = 15;
const char testext[] = ".m3u.pls.asx.M3U.PLS.ASX";

struct Expansion {
    StringTable st;
    bool loop_reported;
};

const char *playlist_name(const char *name) {
    if (name[0] == '@') return name + 1;
    const char *dot = strrchr(name, '.');
    if (dot != nullptr && strstr(testext, dot) != nullptr) return name;
    return nullptr;
}

// '|' followed by nothing but blanks: the pipe kind would run it.
bool is_command(const char *line) {
    const char *bar = strrchr(line, '|');
    if (bar == nullptr) return false;
    return bar[strspn(bar + 1, " ") + 1] == '\0';
}

bool ends_line(const char *buf) { return strchr(buf, '\n') != nullptr; }

void expand(Expansion &ex, char **files, int nfiles, int level);

void expand_playlist(Expansion &ex, const char *list, int level) {
    // The top-level names are the user's own; deeper ones come from files.
    InputFile *tf = level == 0 ? open_file(const_cast<char *>(list), 1, 1)
                               : open_file_nocmd(const_cast<char *>(list), 1, 1);
    if (tf == nullptr) {
        // open_file has shown every cause but a missing file.
        if (errno == ENOENT && list[0] != '\0')
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", list, strerror(ENOENT));
        unreadable_playlists++;
        return;
    }
    char buf[256];
    char more[256];
    while (tf_gets(buf, sizeof buf, tf)) {
        if (!ends_line(buf) && strlen(buf) == sizeof buf - 1) {
            // One name per line: what does not fit is dropped, not read as
            // further names.  A bare line end after a full buffer is no loss.
            bool lost = false;
            while (tf_gets(more, sizeof more, tf)) {
                if (more[strspn(more, "\r\n")] != '\0') lost = true;
                if (ends_line(more)) break;
            }
            if (lost)
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: a line is longer than %d bytes; the rest is ignored",
                          list, static_cast<int>(sizeof buf - 1));
        }
        if (buf[0] == '\n' || buf[0] == '\r') continue;
        buf[strcspn(buf, "\r\n")] = '\0';
        if (is_command(buf)) {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: \"%s\" would run a command; not used", list, buf);
            continue;
        }
        char *one[1] = {buf};
        expand(ex, one, 1, level + 1);
    }
    close_file(tf);
}

void expand(Expansion &ex, char **files, int nfiles, int level) {
    if (level > MAX_DEPTH) {
        if (!ex.loop_reported) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Probable loop in playlist files");
            ex.loop_reported = true;
        }
        return;
    }
    for (int i = 0; i < nfiles; i++) {
        if (const char *list = playlist_name(files[i])) {
            expand_playlist(ex, list, level);
        } else {
            size_t len = strlen(files[i]);
            if (len > INT_MAX) continue;
            put_string_table(&ex.st, files[i], static_cast<int>(len));
        }
    }
}
}  // namespace

char **expand_file_lists(char **files, int *nfiles_in_out) {
    Expansion ex;
    ex.loop_reported = false;
    init_string_table(&ex.st);
    expand(ex, files, *nfiles_in_out, 0);
    if (ex.st.nstring > static_cast<uint32_t>(INT_MAX)) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Too many names in the song list");
        delete_string_table(&ex.st);
        *nfiles_in_out = 0;
        return nullptr;
    }
    *nfiles_in_out = static_cast<int>(ex.st.nstring);
    return make_string_array(&ex.st);
}

char **expand_file_archives(char **files, int *nfiles_in_out) {
    int n = *nfiles_in_out;
    char **list = expand_file_lists(files, &n);
    if (list == nullptr) {
        *nfiles_in_out = 0;
        return nullptr;
    }
    open_file_noise_mode = 1;
    char **out = expand_archive_names(&n, list);
    free(list[0]);
    free(list);
    *nfiles_in_out = out ? n : 0;
    return out;
}
