// The debug log.  Created owner-only and never through a link, since the
// path comes from the environment of whatever program loaded the library.
#include "driver_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex log_lock;
FILE *debugfile = nullptr;
bool tried = false;
}  // namespace

void driver_log_open() {
    std::lock_guard<std::mutex> g(log_lock);
    if (tried) return;
    tried = true;
    const char *path = getenv("LARKSPIN_DRIVER_LOG");
    if (!path || !*path) return;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;  // commands are served unlogged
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
