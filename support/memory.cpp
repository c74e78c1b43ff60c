// Allocation failures are fatal: the message goes through the interface,
// then safe_exit closes what is open and ends with status 10.  A second
// entry after a failure (from the closing code itself) exits at once.
#include "support/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/shared_tables.h"

namespace {
int malloc_errflag, large_malloc_errflag, realloc_errflag, strdup_errflag;
}

void *safe_malloc(size_t count) {
    if (malloc_errflag) safe_exit(10);
    if (count > SAFE_MALLOC_LIMIT) {
        malloc_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL,
                  "Strange, I feel like allocating %d bytes. This must be a bug.", (int)count);
        safe_exit(10);
    }
    void *p = malloc(count);
    if (p == nullptr && count == 0) p = malloc(1);
    if (p == nullptr) {
        malloc_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Sorry. Couldn't malloc %d bytes.", (int)count);
        safe_exit(10);
    }
    return p;
}

void *safe_large_malloc(size_t count) {
    if (large_malloc_errflag) safe_exit(10);
    void *p = malloc(count);
    if (p == nullptr && count == 0) p = malloc(1);
    if (p == nullptr) {
        large_malloc_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Sorry. Couldn't malloc %d bytes.", (int)count);
        safe_exit(10);
    }
    return p;
}

void *safe_realloc(void *ptr, size_t count) {
    if (realloc_errflag) safe_exit(10);
    if (count > SAFE_MALLOC_LIMIT) {
        realloc_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL,
                  "Strange, I feel like allocating %d bytes. This must be a bug.", (int)count);
        safe_exit(10);
    }
    if (ptr == nullptr) return safe_malloc(count);
    // realloc(p, 0) may free p and give NULL; keep a live block instead.
    void *p = realloc(ptr, count ? count : 1);
    if (p == nullptr) {
        realloc_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Sorry. Couldn't realloc %d bytes.", (int)count);
        safe_exit(10);
    }
    return p;
}

char *safe_strdup(const char *s) {
    if (strdup_errflag) safe_exit(10);
    char *p = strdup(s ? s : "");
    if (p == nullptr) {
        strdup_errflag = 1;
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Sorry. Couldn't alloc memory.");
        safe_exit(10);
    }
    return p;
}

// operator new and the standard containers end here when memory runs out,
// so no std::bad_alloc crosses a module.  A failure while the exit path
// closes things ends the process at once.
static void out_of_memory(void) {
    static int new_errflag;
    if (new_errflag) std::_Exit(10);
    new_errflag = 1;
    ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Sorry. Couldn't alloc memory.");
    safe_exit(10);
}

void set_out_of_memory_handler(void) { std::set_new_handler(out_of_memory); }

void (*safe_exit_close_device)(void) = nullptr;

void safe_exit(int status) {
    if (safe_exit_close_device != nullptr) {
        void (*close_device)(void) = safe_exit_close_device;
        safe_exit_close_device = nullptr;
        close_device();
    } else if (play_mode != nullptr && play_mode->fd != -1) {
        if (play_mode->acntl) play_mode->acntl(OUT_REQ_DISCARD, nullptr);
        if (play_mode->close_output) play_mode->close_output();
    }
    if (ctl && ctl->close) ctl->close();
    if (wrdt && wrdt->close) wrdt->close();
    exit(status);
}
