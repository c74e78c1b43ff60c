// The worker.  It holds queuedoor only for short looks at the queue and the
// instance; the engine, the song reader and every mixer command run
// without it, since the mixer's callback and the callers need it meanwhile.
#include "worker.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cstdlib>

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

// A failed read leaves the device without a song, never playable.
void load_song(HMMIO h, bool close_handle) {
    lib_memory_failed = false;
    int32_t count = 0, samples = 0;
    MidiEvent *ev = read_midi_file(h, &count, &samples);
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
        driver_log("Play Now!\n");
        myinstance.status = is_paused() ? STATUS_PAUSED : STATUS_PLAYING;
        myinstance.PlayNotifycode = 0;
        ev = myinstance.event;
        events = myinstance.events;
        samples = myinstance.samples;
    }
    play_midi(ev, events, samples, play_start_sample(play_mode->rate));
    bool was_paused;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        r->Notifycode = myinstance.PlayNotifycode;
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
    Finished(r, record_window(r));
    driver_log("Ending thread\n");
}

void OpenLarkspin(tmsginfo *open_record) {
    {
        std::lock_guard<std::mutex> g(queuedoor);
        myinstance.deleyedmsg = nullptr;
    }
    clear_tone_banks();
    clear_pathlist();
    init_pathlist();
    read_config_file("larkspin.cfg");
    play_mode->rate = 22050;
    play_mode->open_output();
    ctl->verbosity = 2;
    ctl->open(0, 0);
    if (control_ratio == 0) control_ratio = std::clamp(play_mode->rate / 1000, 1, 255);
    if (def_instr_name[0]) set_default_instrument(def_instr_name);
    HMMIO fp;
    ULONG window;
    {
        std::lock_guard<std::mutex> g(queuedoor);
        fp = myinstance.fp;
        window = myinstance.Opencallback;
    }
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
            load_song(static_cast<HMMIO>(reinterpret_cast<uintptr_t>(p.pszElementName)),
                      (r->param1 & MCI_OPEN_ELEMENT) != 0);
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

std::thread *start_worker(tmsginfo *open_record) {
    try {
        return new std::thread(OpenLarkspin, open_record);
    } catch (...) {
        return nullptr;
    }
}
