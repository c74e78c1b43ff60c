// The one device instance, the command records and the 20-slot queue
// between the callers' threads and the worker, the completion of records
// (waiting callers and notifications), and the pause gate.
#pragma once
#include <cstdint>
#include <mutex>
#include <thread>

#include "lib_engine.h"
#include "platform/kernel.h"
#include "platform/media.h"
#include "platform/mmio.h"

enum : int32_t { STATUS_NOT_READY = 1, STATUS_PAUSED = 2, STATUS_PLAYING = 3, STATUS_STOPPED = 4 };
constexpr int32_t QUEUE_SLOTS = 20;
// Past the 20 slots one more is kept for a CLOSE, so a device can always
// be closed, however many commands wait.
constexpr int32_t QUEUE_ROOM = QUEUE_SLOTS + 1;

struct tmsginfo {
    ULONG param1;
    uint16_t userparm;
    HEV finishSEM;  // 0 unless the caller waits
    uint16_t message;
    uint16_t Notifycode;
    void *param2copy;  // the caller's block, copied; first word its window
    ULONG result;      // what a waiting caller is given
    bool has_target;   // a SEEK whose target was fixed when it was sent
    uint32_t target;   // in output bytes
};

struct stinstance {
    int32_t events;
    int32_t samples;
    MidiEvent *event;
    HMMIO fp;
    uint16_t DeviceID;
    ULONG Openparam1;
    ULONG Opencallback;
    uint16_t OpenUserparm;
    tmsginfo *queue[QUEUE_ROOM];
    int32_t queuesize;
    HEV waitSEM;
    tmsginfo *deleyedmsg;
    int32_t status;
    uint16_t PlayNotifycode;
    int32_t SeekTo;      // target of a SEEK that ends the running play; -1 none
    bool open;           // from OPEN until CLOSE is carried out
    bool closing;        // a CLOSE is queued
    int32_t loads_due;   // OPEN's song or LOADs not yet carried out
    std::thread *worker;  // joined by the next OPEN
};

extern stinstance myinstance;
// queuedoor: guards the queue and every field of the instance.
extern std::mutex queuedoor;

// A record for a command, with a copy of size bytes of its block.  NULL
// when memory is refused.
tmsginfo *new_record(uint16_t message, ULONG flags, uint16_t user, const void *params, size_t size);
void free_record(tmsginfo *r);
// Appends the record and, with the wait flag, waits for its completion.
// admit (under queuedoor, once the queue has room) may refuse it by the
// state of the device.  A refused record is freed.
typedef ULONG (*QueueAdmit)(tmsginfo *r);
// *refused (when given) tells a refusal from a completed command's result.
ULONG queue_command(tmsginfo *r, QueueAdmit admit, bool *refused = nullptr);
// Waits for a completion semaphore and closes it (0: returns at once).
void Waitfor(HEV sem);
// The queue head, removed (NULL when empty); *size gets the queue's size
// before.
tmsginfo *removemsg(int32_t *size = nullptr);
// The same, for a caller that holds queuedoor.
tmsginfo *removemsg_locked();
// The worker's next record: a queued CLOSE goes before the rest, which it
// then completes without carrying them out.
tmsginfo *next_record(int32_t *size);
// Under queuedoor: a PLAY is waiting in the queue.
bool play_queued();
// Completes a record: releases its waiting caller or notifies its window.
void Finished(tmsginfo *r, ULONG window);
ULONG record_window(const tmsginfo *r);

// The writer passes the gate before each buffer.  False when a command
// that ends the play arrived while paused: the buffer is then dropped.
bool pause_gate();
// Paused, with a command waiting that ends the play.
bool pause_interrupted();
// Under queuedoor.
void pause_begin();
void pause_end();
bool is_paused();
// A command queued while paused wakes the writer wherever it waits.
void pause_wake();
void pause_create();
void pause_destroy();
