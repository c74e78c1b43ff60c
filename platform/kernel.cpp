// Event semaphores are a mutex, a condition variable and a post count:
// posting wakes every waiter and leaves the semaphore posted until reset.
// Thread ids are the system's; priority changes go to setpriority.
#include "platform/kernel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {
struct EventSem {
    std::mutex m;
    std::condition_variable cv;
    uint32_t posts = 0;  // since the last reset; > 0 means posted
};

struct MutexSem {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t depth = 0;
};

std::mutex priority_lock;
std::map<TID, int32_t> priority_deltas;

TID current_tid() { return static_cast<TID>(syscall(SYS_gettid)); }
}  // namespace

APIRET DosCreateEventSem(const char *, HEV *phev, uint32_t, uint32_t posted) {
    auto *s = new EventSem;
    s->posts = posted ? 1 : 0;
    *phev = reinterpret_cast<HEV>(s);
    return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
    if (!hev) return ERROR_INVALID_HANDLE;
    delete reinterpret_cast<EventSem *>(hev);
    return NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, uint32_t *count) {
    if (!hev) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<EventSem *>(hev);
    std::lock_guard<std::mutex> g(s->m);
    if (count) *count = s->posts;
    s->posts = 0;
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
    if (!hev) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<EventSem *>(hev);
    {
        std::lock_guard<std::mutex> g(s->m);
        s->posts++;
    }
    s->cv.notify_all();
    return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, int32_t timeout_ms) {
    if (!hev) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<EventSem *>(hev);
    std::unique_lock<std::mutex> g(s->m);
    if (timeout_ms < 0) {
        s->cv.wait(g, [s] { return s->posts > 0; });
        return NO_ERROR;
    }
    if (!s->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [s] { return s->posts > 0; }))
        return ERROR_TIMEOUT;
    return NO_ERROR;
}

APIRET DosQueryEventSem(HEV hev, uint32_t *count) {
    if (!hev) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<EventSem *>(hev);
    std::lock_guard<std::mutex> g(s->m);
    if (count) *count = s->posts;
    return NO_ERROR;
}

APIRET DosCreateMutexSem(const char *, HMTX *phmtx, uint32_t, uint32_t owned) {
    auto *s = new MutexSem;
    if (owned) {
        s->owner = std::this_thread::get_id();
        s->depth = 1;
    }
    *phmtx = reinterpret_cast<HMTX>(s);
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
    if (!hmtx) return ERROR_INVALID_HANDLE;
    delete reinterpret_cast<MutexSem *>(hmtx);
    return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, int32_t timeout_ms) {
    if (!hmtx) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<MutexSem *>(hmtx);
    std::unique_lock<std::mutex> g(s->m);
    auto me = std::this_thread::get_id();
    if (s->depth > 0 && s->owner == me) {  // the owner may request again
        s->depth++;
        return NO_ERROR;
    }
    auto free_now = [s] { return s->depth == 0; };
    if (timeout_ms < 0)
        s->cv.wait(g, free_now);
    else if (!s->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), free_now))
        return ERROR_TIMEOUT;
    s->owner = me;
    s->depth = 1;
    return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
    if (!hmtx) return ERROR_INVALID_HANDLE;
    auto *s = reinterpret_cast<MutexSem *>(hmtx);
    {
        std::lock_guard<std::mutex> g(s->m);
        if (s->depth == 0 || s->owner != std::this_thread::get_id()) return ERROR_NOT_OWNER;
        if (--s->depth > 0) return NO_ERROR;
    }
    s->cv.notify_one();
    return NO_ERROR;
}

APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib) {
    thread_local TIB2 tib2;
    thread_local TIB tib;
    static PIB pib;
    tib2.tib2_ultid = current_tid();
    tib.tib_ptib2 = &tib2;
    pib.pib_ulpid = static_cast<uint32_t>(getpid());
    if (pptib) *pptib = &tib;
    if (pppib) *pppib = &pib;
    return NO_ERROR;
}

APIRET DosSetPriority(uint32_t scope, uint32_t, int32_t delta, TID tid) {
    if (scope != PRTYS_THREAD) return NO_ERROR;
    std::lock_guard<std::mutex> g(priority_lock);
    priority_deltas[tid] += delta;
    // A higher priority is a lower nice value; unprivileged raises fail
    // with EPERM, which is ignored: the boost is an optimisation.
    errno = 0;
    int nice_now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, nice_now - delta / 10);
    return NO_ERROR;
}

int32_t platform_priority_delta(TID tid) {
    std::lock_guard<std::mutex> g(priority_lock);
    auto it = priority_deltas.find(tid);
    return it == priority_deltas.end() ? 0 : it->second;
}
