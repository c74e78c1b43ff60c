// Event semaphores are a mutex, a condition variable and a post count:
// posting wakes every waiter and leaves the semaphore posted until reset.
// Thread ids are the system's; priority changes go to setpriority.
// Semaphores are reached only through checked ids.
#include "platform/kernel.h"

#include "platform/handle_table.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
struct EventSem {
    std::mutex m;
    std::condition_variable cv;
    uint32_t posts = 0;  // since the last reset; > 0 means posted
    bool closed = false;
};

struct MutexSem {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t depth = 0;
    bool closed = false;
};

// Per thread: the sum of the deltas asked for, and the changes not yet
// undone with the nice step each really made.
struct PriorityChange {
    int32_t delta;
    int nice_step;
};
struct PriorityState {
    int32_t requested = 0;
    std::vector<PriorityChange> open;
};
std::mutex priority_lock;
std::map<TID, PriorityState> priority_states;

TID current_tid() { return static_cast<TID>(syscall(SYS_gettid)); }
}  // namespace

namespace {
HandleTable<EventSem> event_sems;
HandleTable<MutexSem> mutex_sems;
}  // namespace

APIRET DosCreateEventSem(const char *, HEV *phev, uint32_t, uint32_t posted) {
    if (!phev) return ERROR_INVALID_PARAMETER;
    auto s = std::make_shared<EventSem>();
    s->posts = posted ? 1 : 0;
    const HEV id = event_sems.add(std::move(s));
    if (id == 0) return ERROR_TOO_MANY_SEMAPHORES;
    *phev = id;
    return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
    auto s = event_sems.remove(hev);
    if (!s) return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->closed = true;
    }
    s->cv.notify_all();
    return NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, uint32_t *count) {
    auto s = event_sems.find(hev);
    if (!s) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(s->m);
    if (count) *count = s->posts;
    s->posts = 0;
    return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
    auto s = event_sems.find(hev);
    if (!s) return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->posts++;
    }
    s->cv.notify_all();
    return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, int32_t timeout_ms) {
    auto s = event_sems.find(hev);
    if (!s) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> g(s->m);
    auto done = [&s] { return s->posts > 0 || s->closed; };
    if (timeout_ms < 0)
        s->cv.wait(g, done);
    else if (!s->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), done))
        return ERROR_TIMEOUT;
    return s->closed ? ERROR_INVALID_HANDLE : NO_ERROR;
}

APIRET DosQueryEventSem(HEV hev, uint32_t *count) {
    auto s = event_sems.find(hev);
    if (!s) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(s->m);
    if (count) *count = s->posts;
    return NO_ERROR;
}

APIRET DosCreateMutexSem(const char *, HMTX *phmtx, uint32_t, uint32_t owned) {
    if (!phmtx) return ERROR_INVALID_PARAMETER;
    auto s = std::make_shared<MutexSem>();
    if (owned) {
        s->owner = std::this_thread::get_id();
        s->depth = 1;
    }
    const HMTX id = mutex_sems.add(std::move(s));
    if (id == 0) return ERROR_TOO_MANY_SEMAPHORES;
    *phmtx = id;
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
    auto s = mutex_sems.remove(hmtx);
    if (!s) return ERROR_INVALID_HANDLE;
    {
        std::lock_guard<std::mutex> g(s->m);
        s->closed = true;
    }
    s->cv.notify_all();
    return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, int32_t timeout_ms) {
    auto s = mutex_sems.find(hmtx);
    if (!s) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> g(s->m);
    auto me = std::this_thread::get_id();
    if (s->depth > 0 && s->owner == me) {  // the owner may request again
        s->depth++;
        return NO_ERROR;
    }
    auto free_now = [&s] { return s->depth == 0 || s->closed; };
    if (timeout_ms < 0)
        s->cv.wait(g, free_now);
    else if (!s->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), free_now))
        return ERROR_TIMEOUT;
    if (s->closed) return ERROR_INVALID_HANDLE;
    s->owner = me;
    s->depth = 1;
    return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
    auto s = mutex_sems.find(hmtx);
    if (!s) return ERROR_INVALID_HANDLE;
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

// A higher priority is a lower nice value, 3 steps for a delta of 30.  Each
// change remembers the nice step it really made: the system may refuse a
// raise (an unprivileged thread may not lower its nice value) or clamp it at
// the end of the range, and the change that undoes it then takes back
// exactly that step, so the thread never drifts away from where it started.
APIRET DosSetPriority(uint32_t scope, uint32_t, int32_t delta, TID tid) {
    if (scope != PRTYS_THREAD) return NO_ERROR;
    std::lock_guard<std::mutex> g(priority_lock);
    PriorityState &st = priority_states[tid];
    st.requested += delta;
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return NO_ERROR;  // the thread is gone
    if (!st.open.empty() && st.open.back().delta == -delta) {
        const int step = st.open.back().nice_step;
        st.open.pop_back();
        if (step != 0) setpriority(PRIO_PROCESS, tid, nice_now - step);
        return NO_ERROR;
    }
    const int want = std::clamp(nice_now - delta / 10, -20, 19);
    int step = 0;
    if (want != nice_now && setpriority(PRIO_PROCESS, tid, want) == 0) {
        errno = 0;
        const int nice_after = getpriority(PRIO_PROCESS, tid);
        step = errno == 0 ? nice_after - nice_now : want - nice_now;
    }
    st.open.push_back({delta, step});
    return NO_ERROR;
}

int32_t platform_priority_delta(TID tid) {
    std::lock_guard<std::mutex> g(priority_lock);
    auto it = priority_states.find(tid);
    return it == priority_states.end() ? 0 : it->second.requested;
}
