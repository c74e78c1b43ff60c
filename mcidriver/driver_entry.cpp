// The driver library's one export; the media control layer calls it for
// every command sent to the sequencer device.  Queries and the light
// commands are answered here on the caller's thread; the rest are queued
// for the worker.
#include <cstring>
#include <mutex>

#include "command_queue.h"
#include "cue_points.h"
#include "driver_log.h"
#include "lib_dart_output.h"
#include "positions.h"
#include "worker.h"

namespace {
void end_of_process();

constexpr ULONG MSG_SIZE_GENERIC = sizeof(MCI_GENERIC_PARMS);

ULONG typed(ULONG type) { return type << 16; }

// OPENs are served one at a time, so a new one never races an old worker.
std::mutex open_lock;

// Opens a named song as LOAD and OPEN do (0 on failure).
HMMIO open_song(const char *name) {
    MMIOINFO info{};
    info.fccIOProc = mmioStringToFOURCC("MIDI", 0);
    info.cchBuffer = 16384;
    return mmioOpen(name, &info, MMIO_READ | MMIO_DENYWRITE | MMIO_NOIDENTIFY);
}

// Why a caller's media file handle cannot serve (0: it can).
ULONG handle_refusal(HMMIO h) {
    MMIOINFO info{};
    if (mmioGetInfo(h, &info, 0) != MMIO_SUCCESS) return MCIERR_FILE_NOT_FOUND;
    return (info.ulTranslate & MMIO_TRANSLATEDATA) ? MCIERR_TRANSLATED_DATA : 0;
}

ULONG do_open(ULONG flags, void *params, uint16_t user) {
    auto *p = static_cast<MMDRV_OPEN_PARMS *>(params);
    if (!p) return MCIERR_MISSING_PARAMETER;
    std::lock_guard<std::mutex> serial(open_lock);
    std::thread *old;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        if (myinstance.open && !myinstance.closing) return MCIERR_DEVICE_OPEN;
        old = myinstance.worker;
        myinstance.worker = nullptr;
    }
    // A CLOSE still being carried out ends that worker first.
    if (old) {
        old->join();
        delete old;
    }
    driver_log("Open File\n");
    p->pInstance = &myinstance;
    p->ulResourceUnitsRequired = 1;
    HMMIO fp = 0;
    if (flags & MCI_OPEN_MMIO) {
        fp = static_cast<HMMIO>(reinterpret_cast<uintptr_t>(p->pszElementName));
        if (ULONG why = handle_refusal(fp)) return why;
    } else if (flags & MCI_OPEN_ELEMENT) {
        driver_log("Enter place A: %s\n", log_text(p->pszElementName).c_str());
        fp = p->pszElementName ? open_song(p->pszElementName) : 0;
        if (!fp) return MCIERR_FILE_NOT_FOUND;
    }
    tmsginfo *r = new_record(MCI_OPEN, flags, user, nullptr, 0);
    if (!r) {
        if (fp && (flags & MCI_OPEN_ELEMENT)) mmioClose(fp, 0);
        return MCIERR_OUT_OF_MEMORY;
    }
    HEV sem = 0;
    if (flags & MCI_WAIT) DosCreateEventSem(nullptr, &sem, 0, 0);
    r->finishSEM = sem;
    positions_reset();
    clear_cues_and_advice();
    install_dart_output();
    install_mcd_interface();
    {
        std::lock_guard<std::mutex> g(queuedoor);
        myinstance.Openparam1 = flags;
        myinstance.DeviceID = p->usDeviceID;
        myinstance.Opencallback = p->hwndCallback;
        myinstance.OpenUserparm = user;
        myinstance.fp = fp;
        myinstance.queuesize = 0;
        myinstance.status = STATUS_NOT_READY;
        myinstance.event = nullptr;
        myinstance.deleyedmsg = nullptr;
        myinstance.loads_due = fp ? 1 : 0;
        myinstance.SeekTo = -1;
        myinstance.closing = false;
        myinstance.open = true;
        DosCreateEventSem(nullptr, &myinstance.waitSEM, 0, 0);
        pause_create();
    }
    set_notify_device(p->usDeviceID);
    // Made at the first OPEN, after the library's own statics, so it is
    // destroyed before them.
    static struct EndOfProcess {
        ~EndOfProcess() { end_of_process(); }
    } end_of_process_guard;
    std::thread *t = start_worker(r);
    if (!t) {
        std::lock_guard<std::mutex> g(queuedoor);
        myinstance.open = false;
        DosCloseEventSem(myinstance.waitSEM);
        pause_destroy();
        if (sem) DosCloseEventSem(sem);
        free_record(r);
        if (fp) mmioClose(fp, 0);
        return MCIERR_OUT_OF_MEMORY;
    }
    {
        std::lock_guard<std::mutex> g(queuedoor);
        myinstance.worker = t;
    }
    if (!sem) return 0;
    // A start-up that cannot sound fails a waiting OPEN (the worker has
    // then closed the device again).
    Waitfor(sem);
    const ULONG result = r->result;
    free_record(r);
    return result;
}

// Admission rules, under queuedoor.
bool usable() { return myinstance.open && !myinstance.closing; }
bool song_due() { return myinstance.status != STATUS_NOT_READY || myinstance.loads_due > 0; }

// The first CLOSE is taken however full the queue is; the device is then
// closing, and a second one has nothing left to close.
ULONG admit_close(tmsginfo *) {
    if (!myinstance.open || myinstance.closing) return MCIERR_DEVICE_NOT_READY;
    myinstance.closing = true;
    return 0;
}

ULONG admit_play(tmsginfo *) {
    if (!usable() || !song_due()) return MCIERR_DEVICE_NOT_READY;
    if (myinstance.status == STATUS_STOPPED) myinstance.status = STATUS_PLAYING;
    return 0;
}

ULONG admit_load(tmsginfo *) {
    if (!usable()) return MCIERR_DEVICE_NOT_READY;
    myinstance.loads_due++;
    return 0;
}

ULONG admit_any(tmsginfo *) { return usable() ? 0 : MCIERR_DEVICE_NOT_READY; }

// A SEEK that ends a play: its target is what the play ends at.
ULONG admit_seek(tmsginfo *r) {
    if (!usable()) return MCIERR_DEVICE_NOT_READY;
    if (r->has_target && (myinstance.status == STATUS_PLAYING || myinstance.status == STATUS_PAUSED))
        myinstance.SeekTo = static_cast<int32_t>(r->target);
    return 0;
}

uint32_t seek_target_now(ULONG flags, const MCI_SEEK_PARMS *p) {
    if (flags & MCI_TO) return std::min(mmtimetotime(p->ulTo), song_length());
    return (flags & MCI_SEEK_TO_START) ? 0 : song_length();
}

ULONG do_seek(ULONG flags, void *params, uint16_t user) {
    auto *p = static_cast<MCI_SEEK_PARMS *>(params);
    if (!(flags & (MCI_TO | MCI_SEEK_TO_START | MCI_SEEK_TO_END)) || ((flags & MCI_TO) && !p))
        return MCIERR_MISSING_PARAMETER;
    tmsginfo *r = new_record(MCI_SEEK, flags, user, p, p ? sizeof *p : 0);
    if (!r) return MCIERR_OUT_OF_MEMORY;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        const int32_t st = myinstance.status;
        driver_log("Mode: %d SeekTo: %d\n", st, myinstance.SeekTo);
        if (!usable() || (st == STATUS_NOT_READY && myinstance.loads_due == 0)) {
            free_record(r);
            return 0;
        }
        if (st == STATUS_STOPPED) {
            set_song_position(seek_target_now(flags, p));
            free_record(r);
            return 0;
        }
        // Playing or paused: the target is fixed now and ends the play;
        // behind a song still being read it is placed once that is done.
        if (st != STATUS_NOT_READY) {
            r->has_target = true;
            r->target = seek_target_now(flags, p);
        }
    }
    return queue_command(r, admit_seek);
}

ULONG queue(uint16_t message, ULONG flags, void *params, uint16_t user, size_t size, QueueAdmit admit) {
    tmsginfo *r = new_record(message, flags, user, params, params ? size : 0);
    if (!r) return MCIERR_OUT_OF_MEMORY;
    return queue_command(r, admit);
}

ULONG do_stop(ULONG flags, void *params, uint16_t user) {
    {
        std::lock_guard<std::mutex> g(queuedoor);
        const int32_t st = myinstance.status;
        if (!usable() || st == STATUS_STOPPED || (st == STATUS_NOT_READY && myinstance.loads_due == 0)) return 0;
    }
    return queue(MCI_STOP, flags, params, user, MSG_SIZE_GENERIC, admit_any);
}

ULONG do_pause_resume(uint16_t message) {
    std::lock_guard<std::mutex> g(queuedoor);
    const int32_t st = myinstance.status;
    if (st != STATUS_PLAYING && st != STATUS_PAUSED) return 0;
    MCI_GENERIC_PARMS p{0};
    if (message == MCI_PAUSE) {
        pause_begin();
        mciSendCommand(dart_device_id(), MCI_PAUSE, MCI_WAIT, &p, 0);
        myinstance.status = STATUS_PAUSED;
    } else {
        pause_end();
        mciSendCommand(dart_device_id(), MCI_RESUME, MCI_WAIT, &p, 0);
        myinstance.status = STATUS_PLAYING;
    }
    return 0;
}

ULONG do_load(ULONG flags, void *params, uint16_t user) {
    auto *p = static_cast<MCI_LOAD_PARMS *>(params);
    if (!p) return MCIERR_MISSING_PARAMETER;
    HMMIO h;
    if (flags & MCI_OPEN_ELEMENT) {
        driver_log("Filename: %s\n", log_text(p->pszElementName).c_str());
        h = p->pszElementName ? open_song(p->pszElementName) : 0;
        if (!h) return MCIERR_FILE_NOT_FOUND;
        p->pszElementName = reinterpret_cast<const char *>(static_cast<uintptr_t>(h));
    } else {
        h = static_cast<HMMIO>(reinterpret_cast<uintptr_t>(p->pszElementName));
        if (ULONG why = handle_refusal(h)) return why;
    }
    tmsginfo *r = new_record(MCI_LOAD, flags, user, p, sizeof *p);
    bool refused = true;
    ULONG rc = r ? queue_command(r, admit_load, &refused) : MCIERR_OUT_OF_MEMORY;
    // The worker never saw it, so the handle opened here is closed here.
    if (refused && (flags & MCI_OPEN_ELEMENT)) mmioClose(h, 0);
    return rc;
}

ULONG do_getdevcaps(ULONG flags, void *params) {
    auto *p = static_cast<MCI_GETDEVCAPS_PARMS *>(params);
    if (!(flags & (MCI_GETDEVCAPS_MESSAGE | MCI_GETDEVCAPS_ITEM))) return 0;
    if (!p) return MCIERR_MISSING_PARAMETER;
    if (flags & MCI_GETDEVCAPS_MESSAGE) {
        switch (p->usMessage) {
        case 1: case 2: case 4: case 5: case 6: case 7: case 9: case 10: case 12: case 19: case 20: case 22: case 29:
            p->ulReturn = 1;
            break;
        default: p->ulReturn = 0;
        }
        return typed(MCI_TRUE_FALSE_RETURN);
    }
    driver_log("Dev Caps: %u\n", p->ulItem);
    switch (p->ulItem) {
    case 3: case 8: case 9: case 11: case 15: p->ulReturn = 1; return typed(MCI_TRUE_FALSE_RETURN);
    case 1: case 2: case 4: case 5: case 6: case 7: case 12: case 16: p->ulReturn = 0; return typed(MCI_TRUE_FALSE_RETURN);
    case 10: p->ulReturn = MCI_DEVTYPE_SEQUENCER; return typed(MCI_DEVICENAME_RETURN);
    case 13: p->ulReturn = 0; return typed(MCI_INTEGER_RETURNED);
    case 14: p->ulReturn = 1; return typed(MCI_PREROLL_RETURN);
    default: return MCIERR_INVALID_ITEM_FLAG;
    }
}

ULONG do_status(ULONG flags, void *params, uint16_t user) {
    auto *p = static_cast<MCI_STATUS_PARMS *>(params);
    if (!p) return MCIERR_MISSING_PARAMETER;
    driver_log("Status Message: %u\n", p->ulItem);
    switch (p->ulItem) {
    case 2: p->ulReturn = timetommtime(song_length()); return typed(MCI_INTEGER_RETURNED);
    case 3: {
        std::lock_guard<std::mutex> g(queuedoor);
        p->ulReturn = static_cast<ULONG>(myinstance.status);
        driver_log("Status: %d\n", myinstance.status);
        return typed(MCI_MODE_RETURN);
    }
    case 5: case 6: p->ulReturn = timetommtime(song_position()); return typed(MCI_INTEGER_RETURNED);
    case 7: case 9: p->ulReturn = 1; driver_log("Return true\n"); return typed(MCI_TRUE_FALSE_RETURN);
    case 8: case 13: return mciSendCommand(dart_device_id(), MCI_STATUS, flags, params, user);
    case 10: p->ulReturn = static_cast<ULONG>(current_time_format()); return typed(MCI_TIME_FORMAT_RETURN);
    case 14: p->ulReturn = 0; return typed(MCI_TRUE_FALSE_RETURN);
    default: driver_log("Return unsupported\n"); return MCIERR_INVALID_ITEM_FLAG;
    }
}

ULONG do_set(ULONG flags, void *params, uint16_t user) {
    auto *p = static_cast<MCI_SET_PARMS *>(params);
    driver_log("Set: %X\n", flags);
    if (flags & MCI_SET_TIME_FORMAT) {
        if (!p) return MCIERR_MISSING_PARAMETER;
        driver_log("Set TimeFormat: %u\n", p->ulTimeFormat);
        return set_time_format(static_cast<int32_t>(p->ulTimeFormat)) ? 0 : MCIERR_INVALID_TIME_FORMAT;
    }
    if (flags & MCI_SET_AUDIO) return mciSendCommand(dart_device_id(), MCI_SET, flags, params, user);
    return 0;
}

bool no_song() {
    std::lock_guard<std::mutex> g(queuedoor);
    return myinstance.status == STATUS_NOT_READY;
}

ULONG do_cuepoint(ULONG flags, void *params) {
    auto *p = static_cast<MCI_CUEPOINT_PARMS *>(params);
    if (no_song()) return MCIERR_FILE_NOT_FOUND;
    if (!p) return MCIERR_MISSING_PARAMETER;
    const uint32_t at = mmtimetotime(p->ulCuepoint);
    if (!(flags & MCI_SET_CUEPOINT_ON)) return DeleteCuePoint(at);
    // A point past the song's end could never fire.
    if (at > song_length()) return MCIERR_INVALID_CUEPOINT;
    return InsertCuePoint({at, p->hwndCallback, p->usUserParm});
}

ULONG do_position_advise(ULONG flags, void *params) {
    auto *p = static_cast<MCI_POSITION_PARMS *>(params);
    if (no_song()) return MCIERR_FILE_NOT_FOUND;
    if (!p) return MCIERR_MISSING_PARAMETER;
    if (flags & MCI_SET_POSITION_ADVISE_ON) {
        set_position_advise({mmtimetotime(p->ulUnits), p->hwndCallback, p->usUserParm});
        driver_log("Callback=%u\n", p->hwndCallback);
    } else {
        set_position_advise({0, 0, 0});
    }
    return 0;
}
// A host that ends without waiting for its CLOSE, or without one, would
// otherwise end while the worker still holds the output and its mixer
// thread: the device is closed and the worker joined first.
void end_of_process() {
    {
        bool needs_close;
        {
            std::lock_guard<std::mutex> g(queuedoor);
            needs_close = myinstance.open && !myinstance.closing;
        }
        bool told = true;
        if (needs_close) {
            tmsginfo *r = new_record(MCI_CLOSE, MCI_WAIT, 0, nullptr, 0);
            bool refused = true;
            if (r) queue_command(r, admit_close, &refused);
            std::lock_guard<std::mutex> g(queuedoor);
            told = !refused || myinstance.closing || !myinstance.open;
        }
        std::lock_guard<std::mutex> serial(open_lock);
        std::thread *t;
        {
            std::lock_guard<std::mutex> g(queuedoor);
            t = myinstance.worker;
            myinstance.worker = nullptr;
        }
        // A worker that could not be told to stop is left to the end of the
        // process rather than waited for.
        if (t && t->joinable()) {
            if (told)
                t->join();
            else
                t->detach();
        }
        delete t;
    }
}

ULONG dispatch(uint16_t message, uint32_t flags, void *params, uint16_t user) {
    switch (message) {
    case MCI_OPEN: return do_open(flags, params, user);
    case MCI_CLOSE: return queue(MCI_CLOSE, flags, params, user, MSG_SIZE_GENERIC, admit_close);
    case MCI_PLAY: return queue(MCI_PLAY, flags, params, user, sizeof(MCI_PLAY_PARMS), admit_play);
    case MCI_SEEK: return do_seek(flags, params, user);
    case MCI_STOP: return do_stop(flags, params, user);
    case MCI_PAUSE:
    case MCI_RESUME: return do_pause_resume(message);
    case MCI_GETDEVCAPS: return do_getdevcaps(flags, params);
    case MCI_STATUS: return do_status(flags, params, user);
    case MCI_SET: return do_set(flags, params, user);
    case MCI_SET_CUEPOINT: return do_cuepoint(flags, params);
    case MCI_SET_POSITION_ADVISE: return do_position_advise(flags, params);
    case MCI_LOAD: return do_load(flags, params, user);
    case 23: case 24: case 900: case 901: return 0;
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t mciDriverEntry(void *, uint16_t message, uint32_t flags,
                                                                          void *params, uint16_t user) {
    driver_log_open();
    driver_log("Message Sent:%d\n", message);
    // A play that failed with nobody waiting fails the next command in its
    // stead, so the failure is never taken for success; CLOSE always gets
    // through.
    if (message != MCI_OPEN && message != MCI_CLOSE)
        if (ULONG why = take_deferred_error()) return why;
    return dispatch(message, flags, params, user);
}
