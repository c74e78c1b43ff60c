// The debug log.  Created owner-only and never through a link, since the
// path comes from the environment of whatever program loaded the library;
// only a regular file is written, so a fifo or a device named there can
// neither hold a command nor be fed the log.
#include "driver_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex log_lock;
FILE *debugfile = nullptr;
bool tried = false;

// The commands are served unlogged; the user who asked for the log is told.
void refuse(const char *path, const char *why) {
    fprintf(stderr, "larkspin driver: debug log %s not used: %s\n", path, why);
}
}  // namespace

void driver_log_open() {
    std::lock_guard<std::mutex> g(log_lock);
    if (tried) return;
    tried = true;
    const char *path = getenv("LARKSPIN_DRIVER_LOG");
    if (!path || !*path) return;
    // Not blocking, so a fifo without a reader cannot hold the first
    // command; emptied only once it is known to be the log's own file.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        refuse(path, strerror(errno));
        return;
    }
    struct stat st;
    const char *why = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "not a regular file";
    else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)
        why = "its permissions cannot be made owner-only";
    else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0)
        why = strerror(errno);
    if (why) {
        close(fd);
        refuse(path, why);
        return;
    }
    debugfile = fdopen(fd, "w");
    if (!debugfile) {
        close(fd);
        return;
    }
    setvbuf(debugfile, nullptr, _IOLBF, 0);
}

void driver_log(const char *fmt, ...) {
    std::lock_guard<std::mutex> g(log_lock);
    if (!debugfile) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(debugfile, fmt, ap);
    va_end(ap);
}

std::string log_text(const char *text) {
    std::string out;
    for (const char *p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
