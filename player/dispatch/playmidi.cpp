// The spine of the player: the list player the interfaces hand the song
// list to, the per-song set-up and tear-down, the event loop over one
// groomed event array, and the block loop that renders every sounding voice
// up to each event's time and hands whole 2048-frame blocks to the audio
// queue.  Everything runs on the program thread.
#include <cstdlib>
#include <cstring>

#include "player/common/hooks.h"
#include "player/instruments/instrument.h"
#include "player/output/audio_queue.h"
#include "player/output/display_trace.h"
#include "player/song/event_list.h"
#include "player/reading/read_song.h"
#include "player/dispatch/commands.h"
#include "player/output/effects.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/voices.h"
#include "player/synth/resample.h"
#include "player/dispatch/prescan.h"
#include "player/synth/sample_processing.h"
#include "player/wrd/wrd_dispatch.h"
#include "support/memory.h"

// Plays songs from loading to the last tail of sound. dumb_pass_playing_list walks the list
// through play_midi_file, which loads a song, runs play_midi and frees the events. play_midi hands
// events to play_event, which has compute_data render up to the event's time before
// play_event_dispatch applies it. Rendering advances current_sample, the clock in output frames,
// and fills common_buffer. A nonzero result travels back up this chain and ends the song, except
// CMD_JUMP, which play_event turns into 0 because the position has already moved.
int32 common_buffer[AUDIO_BUFFER_SIZE * 2];
// The place in common_buffer where rendering goes on. It moves in samples while buffered_count
// counts frames, and the two must change together.
int32 *buffer_pointer = common_buffer;
int32 buffered_count = 0;
int32 sample_count = 0;
MidiEvent *event_list = nullptr, *current_event = nullptr;
int32 midi_restart_time = 0;
// Nonzero lets compute_data end the song early once no voice is left. midi_play_end clears it so
// that rendering the tail does not start the ending again.
int32 check_eot_flag = 0;
MemBlockPool playmidi_pool;
int32 file_from_stdin = 0;
int32 free_instruments_afterwards = 0;
int32 failed_songs = 0;

// 32 channels x one block of stereo frames; taken the first time a channel
// needs its own reverb send.
static int32 *reverb_buffer = nullptr;
// What the list player needs to know of the last play_midi_file call: its
// result, a song was played, or the file failed and the step back was
// repeated; and the calls of play_midi so far.
struct ListPlay {
    int last_play_midi_file_rc = 0;
    int play_midi_calls = 0;
    bool song_was_played = false, failed_after_prev = false;
};
static ListPlay list_play;



static void report_freed_blocks(void) {
    int n = free_global_mblock();
    if (n > 0) ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "%d memory blocks are free", n);
}

// --- List player and one file -------------------------------------------------

int dumb_pass_playing_list(int number_of_files, char *list_of_files[]) {
    if (number_of_files <= 0) return 0;
    aq_output_error = 0;
    for (;;) {
        int i = 0;
        bool any_played = false;
        while (i < number_of_files) {
            int rc = play_midi_file(list_of_files[i]);
            if (rc == CMD_QUIT) return CMD_QUIT;
            // Every later song would fail the same way.
            if (aq_output_error) return CMD_ERROR;
            if (list_play.song_was_played) any_played = true;
            // Other results, a failed file's -1 included, fall through to the next song.
            if (rc == CMD_PREV_FILE) {
                if (i > 0) {
                    i--;
                    continue;
                }
                if (!list_play.failed_after_prev) continue;  // replay the first file
                // The first file fails while stepping back: go forward, and
                // forget the step back so the next failure does not return.
                list_play.last_play_midi_file_rc = 0;
            }
            if (i < number_of_files - 1) {
                i++;
                continue;
            }
            break;
        }
        aq_flush(0);
        // A looped list in which nothing played stops after one pass.
        if (!(ctl->flags & CTLF_LIST_LOOP) || !any_played) return 0;
    }
}

int play_midi_file(char *fn) {
    list_play.song_was_played = list_play.failed_after_prev = false;
    current_file_info = get_midi_file_info(fn, 1);
    int rc = check_apply_control();
    if (is_stop_code(rc)) return rc;
    // Set outside the loop below, so changes made to these during play survive a CMD_RELOAD of the
    // same file.
    note_key_offset = 0;
    midi_time_ratio = 1.0;
    midi_restart_time = 0;
    reset_polyphony_statistics();
    reduce_quality_flag = no_4point_interpolation;
    restore_voices(0);
    MidiEvent *event;
    int32 nsamples;
    for (;;) {
        event = nullptr;
        nsamples = 0;
        rc = play_midi_load_file(fn, &event, &nsamples);
        if (rc == -1) failed_songs++;
        if (!is_stop_code(rc) && rc != -1) {
            init_mblock(&playmidi_pool);
            ctl_mode_event(EV_TOTAL_TIME, 0, nsamples, 0);
            if (play_mode->acntl) play_mode->acntl(OUT_REQ_PLAY_START, nullptr);
            list_play.song_was_played = true;
            notes_asked = notes_sounded = 0;
            rc = play_midi(event, nsamples);
            // A song that asked for notes and sounded none counts as failed even if it ran to its
            // end; a song without notes does not.
            if (notes_asked > 0 && notes_sounded == 0) {
                ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: no instrument could be loaded for its notes", fn);
                failed_songs++;
            }
            if (play_mode->acntl) play_mode->acntl(OUT_REQ_PLAY_END, nullptr);
            ctl_mode_event(EV_PLAY_END, 0, 0, 0);
            reuse_mblock(&playmidi_pool);
            for (auto &c : channel) memset(c.drums, 0, sizeof c.drums);
        }
        if (wrdt && wrdt->opened && wrdt->end) wrdt->end();
        if (free_instruments_afterwards) {
            free_instruments(0);
            report_freed_blocks();
        }
        free_special_patch(-1);
        // Also reached after a failed load, where event may be nullptr, which free ignores.
        free(event);
        if (rc != CMD_RELOAD) break;
    }
    if (rc == -1) {
        if (current_file_info && current_file_info->song_type == 0) current_file_info->song_type = -1;
        // When a step back lands on a file that fails, step back again instead of returning to the
        // song just left. The stored code stays CMD_PREV_FILE, so a run of bad files is passed
        // over backwards until one plays or dumb_pass_playing_list clears the code at the first
        // file.
        if (list_play.last_play_midi_file_rc == CMD_PREV_FILE) {
            list_play.failed_after_prev = true;
            return CMD_PREV_FILE;
        }
    }
    list_play.last_play_midi_file_rc = rc;
    return rc;
}

// Returns 0 with *event set, a stop code, or -1 on failure. Whichever way it leaves, EV_LOAD_DONE
// is sent once, with 0, 1 or -1 in that order. A stop during instrument loading leaves *event set
// for play_midi_file to free.
int play_midi_load_file(char *fn, MidiEvent **event, int32 *nsamples) {
    *event = nullptr;
    file_from_stdin = strcmp(fn, "-") == 0;
    ctl_mode_event(EV_FILE_NAME, 0, reinterpret_cast<intptr_t>(fn), 0);
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "MIDI file: %s", fn);
    InputFile *tf = open_midi_file(fn, 1, 2);
    if (!tf) {
        ctl_mode_event(EV_LOAD_DONE, 0, -1, 0);
        return -1;
    }
    int rc = check_apply_control();
    if (is_stop_code(rc)) {
        close_file(tf);
        ctl_mode_event(EV_LOAD_DONE, 0, 1, 0);
        return rc;
    }
    int32 nevents = 0;
    *event = read_midi_file(tf, &nevents, nsamples, fn);
    close_file(tf);
    if (!*event) {
        ctl_mode_event(EV_LOAD_DONE, 0, -1, 0);
        return -1;
    }
    // Whole seconds, rounded down: 8000000 samples at 44100 give 181, shown as 3:01.
    int32 secs = *nsamples / output_rate();
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "%d supported events, %d samples, time %d:%02d", nevents, *nsamples,
              secs / 60, secs % 60);
    int type = current_file_info ? current_file_info->song_type : 0;
    if (!opt_realtime_playing && !(type >= 700 && type <= 799) && (play_mode->flag & MODE_PCM)) {
        load_missing_instruments(&rc);
        if (is_stop_code(rc)) {
            ctl_mode_event(EV_LOAD_DONE, 0, 1, 0);
            clear_magic_instruments();
            return rc;
        }
    }
    ctl_mode_event(EV_LOAD_DONE, 0, 0, 0);
    return 0;
}

// --- Playing one song ------------------------------------------------------------

int play_midi(MidiEvent *eventlist, int32 samples) {
    sample_count = samples;
    event_list = eventlist;
    cut_notes = lost_notes = 0;
    check_eot_flag = 1;
    wrd_midi_event(-1, -1);
    reset_midi(0);
    int type = current_file_info ? current_file_info->song_type : 0;
    if (!opt_realtime_playing && allocate_cache_size > 0 && !(type >= 700 && type <= 799) &&
        (play_mode->flag & MODE_PCM)) {
        play_midi_prescan(eventlist);
        reset_midi(0);
    }
    int rc = aq_flush(0);
    if (is_stop_code(rc)) return rc;
    skip_to(midi_restart_time);
    // For a start at 0 skip_to has set the flag; left set, it would hold back the first increment
    // and play the first event twice.
    restart_on_first_event = 0;  // nothing was played yet to step past
    for (;;) {
        rc = play_event(current_event);
        if (rc != 0) break;
        if (restart_on_first_event) restart_on_first_event = 0;
        else current_event++;
    }
    if (++list_play.play_midi_calls % 5 == 0) report_freed_blocks();
    return rc;
}

int play_event(MidiEvent *ev) {
    if (play_mode->flag & MODE_MIDI) return play_mode->acntl ? play_mode->acntl(OUT_REQ_MIDI, ev) : 0;
    if (!(play_mode->flag & MODE_PCM)) return 0;
    current_event = ev;
    int32 t = static_cast<int32>(ev->time * midi_time_ratio + 0.5);
    if (ctl->verbosity > 3)
        ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Midi Event %d: %s %d %d %d", t, event_name(ev->type), ev->channel, ev->a,
                  ev->b);
    // Events that share a frame, or lie behind the clock, render nothing and are dispatched at
    // once.
    if (t > current_sample) {
        int rc = compute_data(t - current_sample);
        ctl_mode_event(EV_REFRESH, 0, 0, 0);
        // ev belongs to the old position, so it must not be dispatched; returning 0 lets play_midi
        // step to the new one.
        if (rc == CMD_JUMP) {
            ctl_timestamp();
            return 0;
        }
        if (rc) return rc;
    }
    return play_event_dispatch(ev);
}

// --- Block loop -------------------------------------------------------------------

int check_midi_play_end(MidiEvent *e, int len) {
    // Looks for an ME_EOT with no note-on, ME_LAST, ME_WRD or ME_SHERRY before it. The result is a
    // position counted from 1: an ME_EOT at e[3] returns 4, meaning three events can be ignored,
    // and 0 means play on. Returning at ME_EOT keeps the scan from running past the end of the
    // array.
    for (int i = 0; i < len; i++) {
        switch (e[i].type) {
        case ME_NOTEON: case ME_LAST: case ME_WRD: case ME_SHERRY: return 0;
        case ME_EOT: return i + 1;
        default: break;
        }
    }
    return 0;
}

static void empty_buffer(void) {
    buffer_pointer = common_buffer;
    buffered_count = 0;
}

// A count of 0 sends out the partly filled block. Otherwise count frames are added after those
// already held, and a nonzero result means the rest of count was not rendered.
int compute_data(int32 count) {
    if (count == 0) {
        if (buffered_count) {
            ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "output data (%d)", buffered_count);
            if (aq_add(common_buffer, buffered_count) == -1) return -1;
        }
        empty_buffer();
        return 0;
    }
    // With 500 frames held and a count of 3000, the first pass renders 1548 to fill the block of
    // 2048; the remaining 1452 stay in the buffer for the next call.
    while (count + buffered_count >= AUDIO_BUFFER_SIZE) {
        int rc = apply_controls();
        if (rc) return rc;
        int32 n = AUDIO_BUFFER_SIZE - buffered_count;
        do_compute_data(n);
        count -= n;
        ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "output data (%d)", AUDIO_BUFFER_SIZE);
        if (aq_add(common_buffer, AUDIO_BUFFER_SIZE) == -1) return -1;
        empty_buffer();
        adapt_polyphony();
        if (current_event && current_event->type != ME_EOT) ctl_timestamp();
        if (intr) return CMD_QUIT;
        // With no voice left and nothing to hear before the end event, the tail starts now instead
        // of after rendered silence. midi_play_end calls back into this function, but
        // check_eot_flag is 0 by then.
        if (upper_voices == 0 && check_eot_flag && current_event) {
            int k = check_midi_play_end(current_event, 32);
            if (k > 0) {
                if (k > 1) ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Last %d MIDI events are ignored", k - 1);
                return midi_play_end();
            }
        }
    }
    if (count > 0) {
        do_compute_data(count);
        buffered_count += count;
        // 1452 stereo frames move the pointer by 2904 samples.
        buffer_pointer += count * output_channels();
    }
    return 0;
}

// Renders count frames at buffer_pointer. The caller must leave room for them: compute_data passes
// no more than the block still has free.
void do_compute_data(int32 count) {
    const int nch = output_channels();
    const int32 nsamples = count * nch;
    memset(buffer_pointer, 0, sizeof(int32) * nsamples);
    const bool ch_reverb = opt_reverb_control == 1 && nch == 2;
    // Stamped before the groups are judged, so a channel with a live voice counts as active in
    // this very block.
    for (int i = 0; i < upper_voices; i++)
        if (voice[i].status != VOICE_FREE) channel[voice[i].channel & 31].lasttime = current_sample + count;
    int32 *target[MAX_CHANNELS];
    bool own[MAX_CHANNELS] = {};
    int32 used = 0;
    if (ch_reverb) {
        if (rvid_stale) make_rvid();
        const int64 quiet_after = 4LL * output_rate();
        // A group keeps its own send while any member is active, so a member
        // never falls back to the common level because its leader is quiet.
        bool group_active[MAX_CHANNELS] = {};
        for (int c = 0; c < MAX_CHANNELS; c++) {
            int id = channel[c].reverb_id;
            if (id >= 0 && id < MAX_CHANNELS && static_cast<int64>(current_sample) - channel[c].lasttime < quiet_after)
                group_active[id] = true;
        }
        for (int c = 0; c < MAX_CHANNELS; c++) {
            target[c] = buffer_pointer;
            int id = channel[c].reverb_id;
            if (id < 0 || id >= MAX_CHANNELS || !group_active[id]) continue;
            // A group's leader is the channel whose number equals the group's id. It takes the
            // next stretch of reverb_buffer, and members after it share that stretch, since
            // target[id] is already filled in. Channels without an active group stay on the common
            // mix.
            if (id == c) {
                if (!reverb_buffer)
                    reverb_buffer = static_cast<int32 *>(safe_malloc(sizeof(int32) * MAX_CHANNELS * AUDIO_BUFFER_SIZE * 2));
                target[c] = reverb_buffer + used;
                own[c] = true;
                used += nsamples;
            } else if (id < c) {
                target[c] = target[id];
            }
        }
        if (used) memset(reverb_buffer, 0, sizeof(int32) * used);
    } else {
        for (auto &t : target) t = buffer_pointer;
    }
    mix_block_begin();
    for (int i = 0; i < upper_voices; i++) {
        Voice *vp = &voice[i];
        if (vp->status == VOICE_FREE) continue;
        mix_voice(target[vp->channel & 31], i, count);
        if (vp->ended) report_voice_end(i);
        // current_sample still stands at the start of this block, so a timeout that falls inside
        // the block takes effect in a later one.
        if (vp->timeout > 0 && vp->timeout < current_sample && vp->status == VOICE_SUSTAINED) finish_note(i);
    }
    mix_block_end();
    while (upper_voices > 0 && voice[upper_voices - 1].status == VOICE_FREE) upper_voices--;
    if (ch_reverb) {
        // The groups' own sends go in at their leader's level and the common mix at a fixed 54,
        // before do_ch_reverb works on the block.
        for (int c = 0; c < MAX_CHANNELS; c++)
            if (own[c]) set_ch_reverb(target[c], nsamples, channel[c].reverb_level);
        set_ch_reverb(buffer_pointer, nsamples, 54);
        do_ch_reverb(buffer_pointer, nsamples);
    }
    // Advanced last, because the code above needs the time at which the block starts.
    current_sample += count;
}

// Renders count frames; a stop code from the interface ends the tail.
static int render_tail(int32 count) { return compute_data(count); }

// Voices get one more second, then finish_note, then up to six half seconds to fade before
// kill_all_voices. Another second follows for the reverb. Returns CMD_SONG_END, or the stop code
// that cut the ending short.
int midi_play_end(void) {
    int rc = CMD_SONG_END;
    check_eot_flag = 0;
    int stop = 0;
    const int32 rate = output_rate();
    auto step = [&](int r) {
        if (is_stop_code(r)) stop = r;
        return stop != 0;
    };
    // A loop that runs once, so that break reaches the shared ending with its flush and messages.
    do {
        if (upper_voices > 0) {
            if (step(render_tail(rate))) break;
            for (int i = 0; i < upper_voices; i++)
                if (voice[i].status & (VOICE_ON | VOICE_SUSTAINED)) finish_note(i);
            // A break inside the for loop leaves just that loop; broke carries the stop out to the
            // enclosing one.
            bool broke = false;
            for (int i = 0; i < 6 && upper_voices > 0; i++)
                if (step(render_tail(rate / 2))) {
                    broke = true;
                    break;
                }
            if (broke) break;
            kill_all_voices();
            if (step(render_tail(20))) break;
            upper_voices = 0;
        }
        init_reverb(rate);
        // An id of -1 fails the range test in do_compute_data, so the last second goes through the
        // common mix. Clearing rvid_stale keeps make_rvid from grouping the channels again.
        for (auto &c : channel) {
            c.reverb_level = -1;
            c.reverb_id = -1;
        }
        rvid_stale = 0;
        if (step(render_tail(rate))) break;
        // Sends the partly filled block that the tail left behind.
        if (step(compute_data(0))) break;
        if (ctl->trace_playing) {
            if (step(aq_flush(0))) break;
        } else {
            trace_flush();
            if (step(aq_soft_flush())) break;
        }
    } while (false);
    if (stop) aq_flush(1);
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Playing time: ~%d seconds", current_sample / rate + 2);
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Notes cut: %d", cut_notes);
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Notes lost totally: %d", lost_notes);
    return stop ? stop : rc;
}

void default_ctl_lyric(int lyricid) {
    char *s = event2string(lyricid);
    // Printing starts at the second character; the test of s[0] ensures that s + 1 is still within
    // the string.
    if (s && s[0]) ctl->cmsg(MSG_TEXT, LEVEL_VERBOSE, "%s", s + 1);
}

// --- Streaming entry (no caller in the player) ----------------------------------------

void playmidi_tmr_reset(void) {
    aq_flush(0);
    current_sample = 0;
    empty_buffer();
    // lasttime is measured on current_sample, so both go back to 0 together.
    for (auto &c : channel) c.lasttime = 0;
    if (play_mode->acntl) play_mode->acntl(OUT_REQ_PLAY_START, nullptr);
}

void playmidi_stream_init(void) {
    static bool first = true;
    note_key_offset = 0;
    midi_time_ratio = 1.0;
    midi_restart_time = 0;
    // The pool is set up and the file info fetched on the first call; later calls empty the pool
    // and refill the fields of current_file_info.
    if (first) {
        first = false;
        init_mblock(&playmidi_pool);
        static char server_name[] = "Larkspin server";
        current_file_info = get_midi_file_info(server_name, 1);
    } else {
        reuse_mblock(&playmidi_pool);
    }
    SongFileInfo *p = current_file_info;
    p->loaded = 1;
    p->title = const_cast<char *>("Larkspin server");
    p->lyric_title = nullptr;
    p->opening_text = nullptr;
    p->maker_id = 0x7F;
    p->header_end = 0;
    p->smf_format = 0;
    p->track_count = 0;
    p->ticks_per_quarter = 192;
    p->timesig_num = 4;
    p->timesig_den = 4;
    p->timesig_clocks = 24;
    p->timesig_32nds = 8;
    p->total_samples = 0;
    p->highest_channel = 32;
    p->song_type = 0;
    // Microseconds per quarter note, the MIDI default: 120 beats a minute.
    current_play_tempo = 500000;
    check_eot_flag = 0;
    drumchannels = p->drum_channels;
    drumchannel_mask = p->drum_mask;
    for (auto &c : channel) memset(c.drums, 0, sizeof c.drums);
    reset_midi(0);
    change_system_mode(DEFAULT_SYSTEM_MODE);
    playmidi_tmr_reset();
}

// The song loop's own state: no song, the block empty, the clock at 0, no
// interrupt pending and the per-song pool emptied.
static void song_loop_reset(void) {
    buffer_pointer = common_buffer;
    buffered_count = 0;
    sample_count = 0;
    event_list = current_event = nullptr;
    midi_restart_time = 0;
    check_eot_flag = 0;
    file_from_stdin = 0;
    free_instruments_afterwards = 0;
    failed_songs = 0;
    // Forgets the last result too, so a failure right after a reset is not taken for a step back.
    list_play = ListPlay{};
    intr = 0;
    reuse_mblock(&playmidi_pool);
}

// playback_controls_reset and song_loop_reset name their variables one by one, so new state in
// those modules has to be added there or it survives this call.
void engine_reset(void) {
    engine_options_reset();
    read_song_reset();
    voice_controls_reset();
    voices_reset();
    resample_reset();
    mixer_reset();
    resample_cache_module_reset();
    event_dispatch_reset();
    playback_controls_reset();
    commands_reset();
    reset_polyphony_statistics();
    song_loop_reset();
}
