// The worker.  It holds queuedoor only for short looks at the queue and the
// instance; the engine, the song reader and every mixer command run
// without it, since the mixer's callback and the callers need it meanwhile.
#include "worker.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cue_points.h"
#include "driver_log.h"
#include "lib_config.h"
#include "lib_dart_output.h"
#include "lib_file_layer.h"
#include "lib_instrum.h"
#include "lib_midi_reader.h"
#include "lib_playmidi.h"
#include "lib_records.h"
#include "positions.h"

namespace {
// Why the device opened by the last OPEN cannot sound (0: it can): no
// instrument configured (5019) or no sink (the amp-mixer's code).  Worker
// thread only.
ULONG startup_failure = 0;
// The error of a play whose caller did not wait, for the next command.
std::atomic<ULONG> deferred_error{0};

int32_t ctl_open(int32_t, int32_t) {
    mcd_control_mode.opened = 1;
    return 0;
}
void ctl_close() {}
void ctl_nothing() {}
void ctl_value(int32_t) {}
void ctl_channel_value(int32_t, int32_t) {}
void ctl_note(Voice *) {}
void dumb_pass_playing_list(int32_t, char *[]) {}

int32_t cmsg(int32_t type, int32_t level, const char *fmt, ...) {
    if ((type == LCMSG_INFO || type == LCMSG_WARNING || type == LCMSG_TEXT) && level > mcd_control_mode.verbosity)
        return 0;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    driver_log("%s\n", text);
    return 0;
}

void ctl_file_name(const char *name) {
    if (mcd_control_mode.verbosity >= 0 || mcd_control_mode.trace_playing) driver_log("Playing %s\n", name);
}

void ctl_total_time_op(int32_t samples) { ctl_total_time(samples); }

// The engine's poll after each block: a command that ends the play makes
// it purge the output and return.
int32_t ctl_read(int32_t *) {
    // A sink that refused a buffer ends the play.
    if (dart_write_failure()) return LCMD_QUIT;
    std::lock_guard<std::mutex> g(queuedoor);
    // A CLOSE goes before whatever waits ahead of it.
    if (myinstance.closing) {
        myinstance.PlayNotifycode = 2;
        return LCMD_QUIT;
    }
    while (myinstance.queuesize > 0) {
        tmsginfo *head = myinstance.queue[0];
        driver_log("Message recieved (running): %d,%d\n", head->message, myinstance.queuesize);
        switch (head->message) {
        case MCI_CLOSE:
        case MCI_LOAD: myinstance.PlayNotifycode = 2; return LCMD_QUIT;
        case MCI_STOP:
        case MCI_SEEK:
            myinstance.deleyedmsg = removemsg_locked();
            myinstance.PlayNotifycode = 2;
            return LCMD_QUIT;
        default: {
            // A PLAY while playing is not carried out, but its caller is
            // released like any other.
            tmsginfo *dropped = removemsg_locked();
            dropped->Notifycode = 2;
            Finished(dropped, record_window(dropped));
        }
        }
    }
    return LCMD_NONE;
}

// Under queuedoor: the mode once a command is done, counting a PLAY still
// queued as playing so that STOP, SEEK and PAUSE sent after it act on it.
void settle_status(int32_t base) { myinstance.status = base == STATUS_STOPPED && play_queued() ? STATUS_PLAYING : base; }

void free_song() {
    free_instruments();
    std::lock_guard<std::mutex> g(queuedoor);
    free(myinstance.event);
    myinstance.event = nullptr;
    myinstance.events = myinstance.samples = 0;
}

// A failed read leaves the device without a song, never playable; so does
// a configuration without instruments, which would play it silent.  The
// result is the command's.
ULONG load_song(HMMIO h, bool close_handle) {
    lib_memory_failed = false;
    int32_t count = 0, samples = 0;
    const bool silent = startup_failure == MCIERR_FILE_NOT_FOUND;
    MidiEvent *ev = silent ? nullptr : read_midi_file(h, &count, &samples);
    if (close_handle) mmioClose(h, 0);
    if (ev && lib_memory_failed) {
        free(ev);
        ev = nullptr;
    }
    if (ev) {
        ctl_total_time(samples);
        load_missing_instruments();
        // Where the library ran out of its memory, the song is not played
        // half-loaded: the device stays not ready, the host goes on.
        if (lib_memory_failed) {
            free_instruments();
            free(ev);
            ev = nullptr;
        }
    }
    if (!ev) positions_reset_song();
    std::lock_guard<std::mutex> g(queuedoor);
    myinstance.event = ev;
    myinstance.events = ev ? count : 0;
    myinstance.samples = ev ? samples : 0;
    myinstance.loads_due--;
    settle_status(ev ? STATUS_STOPPED : STATUS_NOT_READY);
    return silent ? MCIERR_FILE_NOT_FOUND : 0;
}

// Fails a command with an error that its caller gets, waiting or notified.
void fail_record(tmsginfo *r, ULONG why) {
    r->result = why;
    r->Notifycode = static_cast<uint16_t>(why);
}

void do_play(tmsginfo *r) {
    MidiEvent *ev;
    int32_t events, samples;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        if (!myinstance.event) {
            r->result = MCIERR_DEVICE_NOT_READY;
            r->Notifycode = 2;
            settle_status(STATUS_NOT_READY);
            return;
        }
        // Without a sink the song would "play" in no time, in silence.
        if (startup_failure) {
            fail_record(r, startup_failure);
            settle_status(STATUS_STOPPED);
            return;
        }
        driver_log("Play Now!\n");
        myinstance.status = is_paused() ? STATUS_PAUSED : STATUS_PLAYING;
        myinstance.PlayNotifycode = 0;
        ev = myinstance.event;
        events = myinstance.events;
        samples = myinstance.samples;
    }
    dart_clear_write_failure();
    play_midi(ev, events, samples, play_start_sample(play_mode->rate));
    bool was_paused;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        r->Notifycode = myinstance.PlayNotifycode;
        if (ULONG why = dart_write_failure()) {
            fail_record(r, why);
            if (!r->finishSEM) deferred_error = why;
        }
        tmsginfo *d = myinstance.deleyedmsg;
        driver_log("currtime: %u SeekTo: %d\n", song_position(), myinstance.SeekTo);
        if (d && d->message == MCI_SEEK && d->has_target) set_song_position(d->target);
        myinstance.SeekTo = -1;
        was_paused = is_paused();
        if (was_paused) pause_end();
        settle_status(STATUS_STOPPED);
    }
    // The end of a play clears the pause, so the next one starts at once.
    if (was_paused) {
        MCI_GENERIC_PARMS p{0};
        mciSendCommand(dart_device_id(), MCI_RESUME, MCI_WAIT, &p, 0);
    }
}

uint32_t seek_target(const tmsginfo *r) {
    if (r->param1 & MCI_TO) {
        MCI_SEEK_PARMS p{};
        memcpy(&p, r->param2copy, sizeof p);
        return mmtimetotime(p.ulTo);
    }
    return (r->param1 & MCI_SEEK_TO_START) ? 0 : song_length();
}

void do_close(tmsginfo *r) {
    driver_log("Close Now!\n");
    free_song();
    driver_log("after free intruments\n");
    play_mode->close_output();
    driver_log("after play close\n");
    ctl->close();
    tmsginfo *left[QUEUE_ROOM];
    int32_t n;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        n = myinstance.queuesize;
        for (int32_t i = 0; i < n; i++) left[i] = myinstance.queue[i];
        myinstance.queuesize = 0;
        myinstance.status = STATUS_NOT_READY;
        myinstance.open = myinstance.closing = false;
    }
    driver_log("Before Close SEM\n");
    DosCloseEventSem(myinstance.waitSEM);
    pause_destroy();
    driver_log("Past Close SEM\n");
    // Commands still queued are not carried out; their callers are released.
    for (int32_t i = 0; i < n; i++) {
        if (left[i]->message == MCI_LOAD && (left[i]->param1 & MCI_OPEN_ELEMENT)) {
            MCI_LOAD_PARMS p{};
            memcpy(&p, left[i]->param2copy, sizeof p);
            mmioClose(static_cast<HMMIO>(reinterpret_cast<uintptr_t>(p.pszElementName)), 0);
        }
        left[i]->Notifycode = 2;
        left[i]->result = MCIERR_DEVICE_NOT_READY;
        Finished(left[i], record_window(left[i]));
    }
    driver_log("Past Free msgs\n");
    clear_cues_and_advice();
    positions_reset();
    clear_tone_banks();
    if (r) Finished(r, record_window(r));
    driver_log("Ending thread\n");
}

bool names_an_instrument() {
    if (def_instr_name[0]) return true;
    for (ToneBank **set : {tonebank, drumset})
        for (int32_t b = 0; b < 128; b++)
            if (set[b])
                for (const ToneEntry &t : set[b]->tone)
                    if (t.name) return true;
    return false;
}

// The configuration with every file it sources.  One that names no
// instrument would play every note silent, so the open fails instead and
// says where it looked, on standard error and in the log.
bool read_configuration() {
    std::vector<OpenAttempt> tried;
    trace_opens(&tried);
    read_config_file("larkspin.cfg");
    trace_opens(nullptr);
    if (names_an_instrument()) return true;
    const char *head = "No instrument is configured: no larkspin.cfg names one. Places tried:";
    fprintf(stderr, "larkspin: %s\n", head);
    ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s", head);
    for (const OpenAttempt &a : tried) {
        const char *what = a.error ? strerror(a.error) : "read";
        fprintf(stderr, "larkspin:   %s: %s\n", a.name.c_str(), what);
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "  %s: %s", a.name.c_str(), what);
    }
    return false;
}

void OpenLarkspin(tmsginfo *open_record) {
    {
        std::lock_guard<std::mutex> g(queuedoor);
        myinstance.deleyedmsg = nullptr;
    }
    deferred_error = 0;
    clear_tone_banks();
    clear_pathlist();
    init_pathlist();
    const bool configured = read_configuration();
    play_mode->rate = 22050;
    play_mode->open_output();
    ctl->verbosity = 2;
    ctl->open(0, 0);
    if (control_ratio == 0) control_ratio = std::clamp(play_mode->rate / 1000, 1, 255);
    if (def_instr_name[0]) set_default_instrument(def_instr_name);
    startup_failure = configured ? dart_open_failure() : MCIERR_FILE_NOT_FOUND;
    HMMIO fp;
    ULONG window, flags;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        fp = myinstance.fp;
        window = myinstance.Opencallback;
        flags = myinstance.Openparam1;
    }
    if (startup_failure && open_record->finishSEM) {
        // A waiting OPEN fails whole and leaves no device; a caller's own
        // file handle stays the caller's.
        if (fp && (flags & MCI_OPEN_ELEMENT)) mmioClose(fp, 0);
        open_record->result = startup_failure;
        do_close(nullptr);
        Finished(open_record, window);
        return;
    }
    // Without wait the failure is notified; the device stays open, and a
    // PLAY gets the failure (no sink) or finds no song (no instrument).
    if (startup_failure) open_record->Notifycode = static_cast<uint16_t>(startup_failure);
    if (fp) load_song(fp, true);
    Finished(open_record, window);

    for (;;) {
        uint32_t posts = 0;
        DosResetEventSem(myinstance.waitSEM, &posts);
        driver_log("Reset1 %u\n", posts);
        int32_t size = 0;
        tmsginfo *r = next_record(&size);
        if (!r) {
            DosQueryEventSem(myinstance.waitSEM, &posts);
            driver_log("Reset2 %u\n", posts);
            if (posts == 0) {
                driver_log("Waiting Wait\n");
                DosWaitEventSem(myinstance.waitSEM, SEM_INDEFINITE_WAIT);
                driver_log("Finished Wait\n");
            }
            continue;
        }
        driver_log("Message recieved: %d,%d\n", r->message, size);
        switch (r->message) {
        case MCI_PLAY: do_play(r); break;
        case MCI_LOAD: {
            driver_log("Load Now!\n");
            free_song();
            clear_cues_and_advice();
            MCI_LOAD_PARMS p{};
            memcpy(&p, r->param2copy, sizeof p);
            if (ULONG why = load_song(static_cast<HMMIO>(reinterpret_cast<uintptr_t>(p.pszElementName)),
                                      (r->param1 & MCI_OPEN_ELEMENT) != 0))
                fail_record(r, why);
            break;
        }
        case MCI_CLOSE: do_close(r); return;
        case MCI_SEEK: {
            // Sent while a song was still being read (placed now), or
            // after the play it was meant to end had already ended.
            set_song_position(r->has_target ? r->target : seek_target(r));
            break;
        }
        default: break;  // a STOP after the play had ended
        }
        Finished(r, record_window(r));
        tmsginfo *d;
        {
            std::lock_guard<std::mutex> g(queuedoor);
            d = myinstance.deleyedmsg;
            myinstance.deleyedmsg = nullptr;
        }
        if (d) Finished(d, record_window(d));
    }
}
}  // namespace

void install_mcd_interface() {
    ControlMode &c = mcd_control_mode;
    c.id_name = "OS/2 MCD interface";
    c.id_character = 'm';
    c.verbosity = 1;
    c.trace_playing = 0;
    c.opened = 0;
    c.open = ctl_open;
    c.pass_playing_list = dumb_pass_playing_list;
    c.close = ctl_close;
    c.read = ctl_read;
    c.cmsg = cmsg;
    c.refresh = c.reset = ctl_nothing;
    c.file_name = ctl_file_name;
    c.total_time = ctl_total_time_op;
    c.current_time = ctl_value;
    c.note = ctl_note;
    c.master_volume = ctl_value;
    c.program = c.volume = c.expression = c.panning = c.sustain = c.pitch_bend = ctl_channel_value;
}

ULONG take_deferred_error() { return deferred_error.exchange(0); }

std::thread *start_worker(tmsginfo *open_record) {
    try {
        return new std::thread(OpenLarkspin, open_record);
    } catch (...) {
        return nullptr;
    }
}
