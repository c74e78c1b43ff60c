// Opening instrument and configuration files along the library's search
// path.  Decompressors are fixed programs started from an argument list, so
// no file name ever reaches a command interpreter.
#include "lib_file_layer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "lib_records.h"

extern char **environ;

char current_filename[LIB_FILENAME_MAX];
bool lib_memory_failed = false;

namespace {
// Head first; the built-in directory is always the last entry.
// Never destroyed: a worker still reading the configuration when its host
// ends must not find the list gone.
std::vector<std::string> &path_list() {
    // Built on the first call, so a search made before init_pathlist has run still finds the
    // built-in directory in the list.
    static auto *list = new std::vector<std::string>{builtin_data_dir()};
    return *list;
}

struct Decompressor {
    const char *ending;
    std::vector<const char *> argv;  // the name follows
    bool dash_output;                // the output file "-" follows the name
};
const Decompressor decompressors[] = {
    {".gz", {"gzip", "-dc"}, false},  {".Z", {"gzip", "-dc"}, false},     {".zip", {"unzip", "-p"}, false},
    {".lha", {"lha", "-pq"}, false},  {".lzh", {"lha", "-pq"}, false},    {".shn", {"shorten", "-x"}, true},
    {".wav", {"wav2pat"}, false},
};

// Lengths are compared strictly, so a name that is nothing but the ending, such as ".gz", does not
// match. Case counts: "A.GZ" is opened as a plain file.
bool ends_with(const char *name, const char *ending) {
    size_t n = strlen(name), e = strlen(ending);
    return n > e && strcmp(name + n - e, ending) == 0;
}

LibStream *spawn_decompressor(const Decompressor &d, const char *name) {
    // A name that starts with '-' would be read as an option.
    std::string arg = name[0] == '-' ? std::string("./") + name : std::string(name);
    std::vector<char *> argv;
    for (const char *a : d.argv) argv.push_back(const_cast<char *>(a));
    argv.push_back(arg.data());
    char dash[] = "-";
    if (d.dash_output) argv.push_back(dash);
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps the decompressor from inheriting the two original pipe ends; the copy
    // that adddup2 makes as its standard output stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child has its own copy of the write end. If this one stayed open, the reader would never
    // see the end of the data.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // posix_spawnp returns its error instead of setting errno. It is stored after close, which
        // could overwrite it, because open_file decides by errno whether to go on.
        errno = rc;
        return nullptr;
    }
    FILE *fp = fdopen(fds[0], "rb");
    if (!fp) {
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    return new (std::nothrow) LibStream{fp, pid};
}

std::vector<OpenAttempt> *attempts = nullptr;

// Keeps errno: the caller tells a missing file from other failures by it.
void note_attempt(const char *name, const LibStream *s) {
    const int err = errno;
    if (attempts) attempts->push_back({name, s ? 0 : err});
    errno = err;
}

// The plain fopen comes first even for a compressed name, so a missing file fails here with
// ENOENT, instead of a decompressor being started that would yield an empty stream.
LibStream *try_to_open(const char *name, int decompress) {
    FILE *fp = fopen(name, "rb");
    if (!fp) return nullptr;
    if (decompress) {
        for (const Decompressor &d : decompressors) {
            if (ends_with(name, d.ending)) {
                fclose(fp);
                return spawn_decompressor(d, name);
            }
        }
    }
    LibStream *s = new (std::nothrow) LibStream{fp, -1};
    if (!s) fclose(fp);
    return s;
}

bool set_current(const std::string &name) {
    // The limit includes the terminating zero: 1023 characters fit, while 1024 are refused and
    // current_filename keeps its former value.
    if (name.size() >= LIB_FILENAME_MAX) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%.64s...: name too long", name.c_str());
        return false;
    }
    memcpy(current_filename, name.c_str(), name.size() + 1);
    return true;
}
}  // namespace

const char *builtin_data_dir() { return LARKSPIN_DATADIR; }

// Tries the name as given, then, unless it starts with '/', the directories of the path list in
// order. With noise_mode 0 a failed open is passed over silently; from 1 up, an error other than
// ENOENT is reported and ends the search; from 2 up, a name found nowhere is reported too. After
// success current_filename holds the path that opened; after a fruitless search it is empty.
LibStream *open_file(const char *name, int decompress, int noise_mode) {
    if (!name || !*name) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Attempted to open nameless file.");
        return nullptr;
    }
    if (!set_current(name)) return nullptr;
    ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "Trying to open %s", current_filename);
    LibStream *found = try_to_open(current_filename, decompress);
    note_attempt(current_filename, found);
    if (found) return found;
    if (noise_mode && errno != ENOENT) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: %s", current_filename, strerror(errno));
        return nullptr;
    }
    if (name[0] != '/') {
        for (const std::string &dir : path_list()) {
            std::string full = dir;
            // An empty directory gets no slash, which would turn "a.cfg" into "/a.cfg".
            if (!full.empty() && full.back() != '/') full += '/';
            full += name;
            if (!set_current(full)) continue;
            ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "Trying to open %s", current_filename);
            found = try_to_open(current_filename, decompress);
            note_attempt(current_filename, found);
            if (found) return found;
            if (noise_mode && errno != ENOENT) {
                ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: %s", current_filename, strerror(errno));
                return nullptr;
            }
        }
    }
    int err = errno;
    current_filename[0] = '\0';
    if (noise_mode >= 2) ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: %s", name, strerror(err));
    return nullptr;
}

void trace_opens(std::vector<OpenAttempt> *into) { attempts = into; }

// Closing comes before waiting: a decompressor blocked on a full pipe then has its write fail and
// can end, whereas waiting first could hang. The pid test matters too, since waitpid with -1 would
// wait for any child of the host.
void close_file(LibStream *s) {
    if (!s) return;
    fclose(s->fp);
    if (s->pid > 0) waitpid(s->pid, nullptr, 0);
    delete s;
}

// Reads instead of seeking, because the stream may be a pipe. A count of 2500 takes reads of 1024,
// 1024 and 452 bytes.
bool skip(LibStream *s, size_t count) {
    char buf[1024];
    while (count > 0) {
        size_t n = count < sizeof buf ? count : sizeof buf;
        if (fread(buf, 1, n, s->fp) != n) return false;
        count -= n;
    }
    return true;
}

void add_to_pathlist(const char *dir) { path_list().insert(path_list().begin(), dir); }

void clear_pathlist() { path_list().assign(1, builtin_data_dir()); }

void init_pathlist() {
    // Starting from the reset list keeps repeated calls from piling up the same directories.
    clear_pathlist();
    // Added last-first, so LARKSPINDIR ends up at the head.
    if (const char *mmbase = getenv("MMBASE")) {
        std::string dir = std::string(mmbase) + "/LARKSPIN";
        if (dir.size() >= LIB_FILENAME_MAX)
            ctl->cmsg(LCMSG_WARNING, LVERB_NORMAL, "MMBASE is too long, not searched");
        else
            add_to_pathlist(dir.c_str());
    }
    if (const char *dir = getenv("LARKSPINDIR")) {
        if (strlen(dir) >= LIB_FILENAME_MAX)
            ctl->cmsg(LCMSG_WARNING, LVERB_NORMAL, "LARKSPINDIR is too long, not searched");
        else
            add_to_pathlist(dir);
    }
}

bool allocation_allowed(size_t count) {
    if (count <= LIB_MALLOC_LIMIT) return true;
    ctl->cmsg(LCMSG_FATAL, LVERB_NORMAL, "Strange, I feel like allocating %zu bytes. This must be a bug.", count);
    lib_memory_failed = true;
    return false;
}

void *safe_malloc(size_t count) {
    if (!allocation_allowed(count)) return nullptr;
    // malloc(0) may return NULL, which would be taken for a refusal, so an empty request asks for
    // one byte.
    void *p = malloc(count ? count : 1);
    if (!p) {
        ctl->cmsg(LCMSG_FATAL, LVERB_NORMAL, "Sorry. Couldn't malloc %zu bytes.", count);
        lib_memory_failed = true;
    }
    return p;
}
