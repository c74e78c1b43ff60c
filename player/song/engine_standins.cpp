// Stand-in until the module reader, the Recomposer reader and
// the WRD reader are built.
#include "player/song/engine_standins.h"

#include <cstring>
#include <strings.h>

#include "player/song/event_list.h"
#include "support/file_names.h"

int32 get_module_type(char *fn) {
    if (check_file_extension(fn, ".mod", 1)) return SONG_MOD;
    const char *base = strchr(fn, '#');
    base = base ? base + 1 : fn;
    if (strncmp(base, "mod.", 4) == 0 || strncmp(base, "MOD.", 4) == 0) return SONG_MOD;
    return 0;
}

int32 load_module_file(InputFile *, int32) {
    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: tracker modules are not supported yet", current_filename);
    return 2;
}

int read_rcp_file(InputFile *, char *, char *fn) {
    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Recomposer files are not supported yet", fn);
    return 1;
}

int import_wrd_file(char *) { return 0; }
