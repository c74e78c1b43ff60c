// Records leave the queue only on the worker thread; callers append.  Every
// record is completed exactly once, also one the worker drops, so no
// caller waits for ever.
#include "command_queue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver_log.h"
#include "lib_dart_output.h"
#include "platform/driver_notify.h"

stinstance myinstance = {};
std::mutex queuedoor;

namespace {
HEV pausesem = 0;
std::atomic<bool> paused{false};

// Under queuedoor: a command waits that ends the running play.
bool play_ending_command_queued() {
    for (int32_t i = 0; i < myinstance.queuesize; i++)
        if (myinstance.queue[i]->message != MCI_PLAY) return true;
    return false;
}

// Under queuedoor, while paused: a PLAY at the head is not carried out (the
// device already plays) and completes at once; only RESUME ends the pause.
void drop_plays_while_paused() {
    while (paused && myinstance.queuesize > 0 && myinstance.queue[0]->message == MCI_PLAY) {
        tmsginfo *dropped = removemsg_locked();
        dropped->Notifycode = 2;
        Finished(dropped, record_window(dropped));
    }
}
}  // namespace

tmsginfo *new_record(uint16_t message, ULONG flags, uint16_t user, const void *params, size_t size) {
    auto *r = new (std::nothrow) tmsginfo{};
    if (!r) return nullptr;
    r->param1 = flags;
    r->userparm = user;
    r->message = message;
    if (size) {
        r->param2copy = calloc(1, size < sizeof(ULONG) ? sizeof(ULONG) : size);
        if (!r->param2copy) {
            delete r;
            return nullptr;
        }
        if (params) memcpy(r->param2copy, params, size);
    }
    return r;
}

void free_record(tmsginfo *r) {
    if (!r) return;
    free(r->param2copy);
    delete r;
}

ULONG record_window(const tmsginfo *r) {
    ULONG w = 0;
    if (r->param2copy) memcpy(&w, r->param2copy, sizeof w);
    return w;
}

ULONG queue_command(tmsginfo *r, QueueAdmit admit, bool *refused) {
    if (refused) *refused = true;
    HEV sem = 0;
    if (r->param1 & MCI_WAIT) DosCreateEventSem(nullptr, &sem, 0, 0);
    r->finishSEM = sem;
    driver_log("Queueing:\n");
    {
        std::lock_guard<std::mutex> g(queuedoor);
        const bool first_close = r->message == MCI_CLOSE && !myinstance.closing;
        if (myinstance.queuesize >= (first_close ? QUEUE_ROOM : QUEUE_SLOTS)) {
            if (sem) DosCloseEventSem(sem);
            free_record(r);
            driver_log("Queue full\n");
            return MCIERR_QUEUE_FULL;
        }
        if (ULONG why = admit ? admit(r) : 0) {
            if (sem) DosCloseEventSem(sem);
            free_record(r);
            return why;
        }
        myinstance.queue[myinstance.queuesize++] = r;
        if (refused) *refused = false;
        if (is_paused()) pause_wake();
    }
    driver_log("Queue, will post\n");
    DosPostEventSem(myinstance.waitSEM);
    if (!sem) return 0;
    // The record may be freed as soon as it completes, so its result comes
    // back through a slot the caller owns.
    DosWaitEventSem(sem, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(sem);
    const ULONG result = r->result;
    free_record(r);
    return result;
}

void Waitfor(HEV sem) {
    if (!sem) return;
    DosWaitEventSem(sem, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(sem);
}

tmsginfo *removemsg(int32_t *size) {
    std::lock_guard<std::mutex> g(queuedoor);
    if (size) *size = myinstance.queuesize;
    return removemsg_locked();
}

bool play_queued() {
    for (int32_t i = 0; i < myinstance.queuesize; i++)
        if (myinstance.queue[i]->message == MCI_PLAY) return true;
    return false;
}

tmsginfo *next_record(int32_t *size) {
    std::lock_guard<std::mutex> g(queuedoor);
    *size = myinstance.queuesize;
    if (myinstance.closing)
        for (int32_t i = 0; i < myinstance.queuesize; i++)
            if (myinstance.queue[i]->message == MCI_CLOSE) {
                tmsginfo *close = myinstance.queue[i];
                for (int32_t j = i + 1; j < myinstance.queuesize; j++) myinstance.queue[j - 1] = myinstance.queue[j];
                myinstance.queue[--myinstance.queuesize] = nullptr;
                return close;
            }
    return removemsg_locked();
}

tmsginfo *removemsg_locked() {
    if (myinstance.queuesize == 0) return nullptr;
    tmsginfo *head = myinstance.queue[0];
    for (int32_t i = 1; i < myinstance.queuesize; i++) myinstance.queue[i - 1] = myinstance.queue[i];
    myinstance.queue[--myinstance.queuesize] = nullptr;
    return head;
}

void Finished(tmsginfo *r, ULONG window) {
    if (r->finishSEM) {
        // The waiting caller frees the record once it has read the result.
        APIRET rc = DosPostEventSem(r->finishSEM);
        driver_log("Post finished:%u\n", rc);
        return;
    }
    if (r->param1 & MCI_NOTIFY)
        mdmDriverNotify(myinstance.DeviceID, window, MM_MCINOTIFY, r->userparm,
                        r->message + (static_cast<uint32_t>(r->Notifycode) << 16));
    free_record(r);
}

bool pause_interrupted() {
    std::lock_guard<std::mutex> g(queuedoor);
    drop_plays_while_paused();
    return paused && play_ending_command_queued();
}

bool pause_gate() {
    for (;;) {
        {
            std::lock_guard<std::mutex> g(queuedoor);
            if (!paused) return true;
            drop_plays_while_paused();
            if (play_ending_command_queued()) return false;
            uint32_t posts;  // under the lock its posters hold, so no wake is lost
            DosResetEventSem(pausesem, &posts);
        }
        DosWaitEventSem(pausesem, SEM_INDEFINITE_WAIT);
    }
}

void pause_begin() {
    uint32_t posts;
    paused = true;
    DosResetEventSem(pausesem, &posts);
}

void pause_end() {
    paused = false;
    DosPostEventSem(pausesem);
    wake_output_writer();
}

bool is_paused() { return paused; }

void pause_wake() {
    DosPostEventSem(pausesem);
    wake_output_writer();
}

void pause_create() {
    paused = false;
    DosCreateEventSem(nullptr, &pausesem, 0, 0);
}

void pause_destroy() {
    DosCloseEventSem(pausesem);
    pausesem = 0;
    paused = false;
}
