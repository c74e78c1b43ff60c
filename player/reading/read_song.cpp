// The song-reading driver and the grooming pass.  read_midi_file picks the
// reader by the file's name and first bytes, hands the song to the WRD
// side, then grooms the tick-ordered list into the array in output samples
// the engine plays: channels above those the song uses are moved onto free
// ones, silenced channels and empty texts dropped, the leading silence cut,
// ticks turned into samples through the tempo map, and every instrument the
// song will need marked for loading.
#include "player/reading/read_song.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "player/instruments/instrument.h"
#include "player/wrd/wrd_reader.h"
#include "player/song/mod_reader.h"
#include "player/song/rcp_reader.h"
#include "player/song/event_list.h"
#include "player/song/smf_reader.h"
#include "player/common/engine_options.h"
#include "player/common/tables.h"
#include "player/wrd/wrd_dispatch.h"
#include "streams/url_cache.h"
#include "support/memory.h"

// Turns a song file into one array of events timed in output samples, working on the shared
// reading list between the two ends. read_midi_file has a format reader fill that list, adds beat
// marks to it and passes it to groom_list, which walks it in time order and copies out what the
// engine needs. current_file_info carries the division, the maker id and the drum channels from
// one stage to the next. The system mode, the volume table and the tick length are globals that
// the walk changes as it meets resets and tempo events, so an event's place in the list decides
// how it is read.
int play_system_mode = DEFAULT_SYSTEM_MODE;
int32 opt_default_mid = 0;
int32 opt_system_mid = 0;
int64 sample_increment = 0;
int32 sample_correction = 0;

// The shift is masked to 0..31, so a channel of 32 or more would be tested as its remainder by 32.
static bool is_drum(int ch) { return (drumchannels >> (ch & 31)) & 1; }

// The constant is 65536 / 1000000: it turns microseconds into seconds and scales the result to 16
// fraction bits. At 44100 Hz, tempo 500000 and 480 divisions, a tick lasts 45.9375 samples, stored
// as 45 in sample_increment and about 61440 (0.9375 * 65536) in sample_correction.
void compute_sample_increment(int32 tempo, int32 divisions) {
    // A division below 1 would divide by zero or make time run backwards; a negative tempo is held
    // at 0 for the same reason.
    if (divisions < 1) divisions = 1;
    if (tempo < 0) tempo = 0;
    double a = static_cast<double>(output_rate()) * tempo * 0.065536 / divisions;
    int64 v = static_cast<int64>(a);
    sample_increment = v >> 16;
    sample_correction = static_cast<int32>(v & 0xffff);
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Samples per delta-t: %ld (correction %d)", static_cast<long>(sample_increment),
              sample_correction);
}

void read_song_reset(void) {
    // The manufacturer option and the current song are cleared before change_system_mode runs,
    // since a leftover id in either would choose the mode in place of the default.
    opt_default_mid = opt_system_mid = 0;
    sample_increment = 0;
    sample_correction = 0;
    current_file_info = nullptr;
    change_system_mode(DEFAULT_SYSTEM_MODE);
}

// Sets the mode and its volume table together. A nonzero opt_system_mid overrides the request:
// mode becomes -1, the first switch falls through and the id decides. A request for the default
// mode also falls through, and then the current song's maker id decides, so the outcome can be GS
// or XG.
void change_system_mode(int mode) {
    int mid = opt_system_mid;
    if (mid) mode = -1;
    switch (mode) {
        case GM_SYSTEM_MODE:
            // A GM request counts only from the default mode. In a song already in GS or XG it
            // changes nothing, so a plain GM reset does not undo the richer mode.
            if (play_system_mode == DEFAULT_SYSTEM_MODE) {
                play_system_mode = GM_SYSTEM_MODE;
                vol_table = def_vol_table;
            }
            return;
        case GS_SYSTEM_MODE:
            play_system_mode = GS_SYSTEM_MODE;
            vol_table = gs_vol_table;
            return;
        case XG_SYSTEM_MODE:
            play_system_mode = XG_SYSTEM_MODE;
            vol_table = xg_vol_table;
            return;
        default: break;
    }
    if (!mid) mid = current_file_info ? current_file_info->maker_id : 0;
    switch (mid) {
        case 0x41: play_system_mode = GS_SYSTEM_MODE; vol_table = gs_vol_table; break;
        case 0x43: play_system_mode = XG_SYSTEM_MODE; vol_table = xg_vol_table; break;
        case 0x7e: play_system_mode = GM_SYSTEM_MODE; vol_table = def_vol_table; break;
        default: play_system_mode = DEFAULT_SYSTEM_MODE; vol_table = def_vol_table; break;
    }
}

// The answer depends on the current system mode, so callers settle the mode first and ask again
// after it changes.
int get_default_mapID(int ch) {
    if (play_system_mode == XG_SYSTEM_MODE) return is_drum(ch) ? XG_DRUM_MAP : XG_NORMAL_MAP;
    return INST_NO_MAP;
}

// Works in two passes: the first reserves the channels in use below 32, the second finds places
// for those above. On return chidx maps a used channel to its new number, -1 marks one that is
// neither used nor taken, and channel events in the list carry numbers below 32. The highest
// channel is saved in the file record, -1 if there are no channel events.
void move_channels(int *chidx) {
    int32 n;
    MidiEvent *e = readmidi_event_array(&n);
    for (int i = 0; i < 256; i++) chidx[i] = -1;
    int maxch = -1;
    // Every channel byte below 32 that the song uses keeps its place, so a
    // moved channel never lands silently on one in use.
    for (int32 i = 0; i < n; i++)
        if (is_channel_event(e[i].type)) {
            maxch = std::max<int>(maxch, e[i].channel);
            if (e[i].channel < 32) chidx[e[i].channel] = e[i].channel;
        }
    // With nothing above 15 the first pass has already mapped each used channel to itself, and the
    // list needs no rewriting.
    if (maxch > 15) {
        maxch = -1;
        for (int32 i = 0; i < n; i++) {
            if (!is_channel_event(e[i].type)) continue;
            int ch = e[i].channel;
            if (chidx[ch] == -1) {
                int to = -1;
                // Candidates keep the same remainder by 16. Channel 35 tries 3, then 19; if both
                // are taken it ends up on 35 % 32 = 3, mixed with what plays there.
                for (int c = ch % 16; c < ch && c <= 31; c += 16)
                    if (chidx[c] == -1) {
                        to = c;
                        break;
                    }
                if (to >= 0) {
                    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "channel %d => %d", ch, to);
                    // The target is marked as taken too, so a later channel with the same
                    // remainder cannot be given the same place.
                    chidx[ch] = chidx[to] = to;
                } else if (ch <= 31) {
                    chidx[ch] = ch;
                } else {
                    chidx[ch] = ch % 32;
                    ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "channel %d => %d (mixed)", ch, ch % 32);
                }
            }
            e[i].channel = static_cast<uint8>(chidx[ch]);
            // The maximum is gathered again from the rewritten numbers, as moving channels down
            // may have lowered it.
            maxch = std::max<int>(maxch, e[i].channel);
        }
    }
    if (current_file_info) current_file_info->highest_channel = maxch;
}

// Adds one mark per quarter note from tick 0 up to, but not including, the last event's tick. The
// marks are appended and fall into place when the list is next sorted, behind events of the same
// tick that were there before.
void insert_note_steps(void) {
    int32 n;
    MidiEvent *e = readmidi_event_array(&n);
    if (e == nullptr) return;
    // The array comes back sorted with at least its head in it, so the last element has the latest
    // time. It is read before the loop because adding events can move the storage and leave e
    // dangling.
    int32 last = e[n - 1].time;
    int32 tpq = current_file_info ? current_file_info->ticks_per_quarter : 0;
    // Without a division there are no beats to mark.
    if (tpq <= 0) return;
    for (int64 beat = 0;; beat++) {
        int64 tick = beat * tpq;
        // The error flag is set when the list is full; without this test the loop would go on to
        // the last tick with its additions refused. The 64-bit product keeps a late beat from
        // wrapping before the comparison.
        if (tick >= last || readmidi_error_flag) break;
        // The beat number is split into low and high bytes: beat 300 is stored as a = 44, b = 1.
        // It wraps after 65535.
        MidiEvent ev{static_cast<int32>(tick), ME_NOTE_STEP, 0, static_cast<uint8>(beat & 0xff),
                     static_cast<uint8>((beat >> 8) & 0xff)};
        readmidi_add_event(&ev);
    }
}

namespace {

// What grooming follows per channel to know which instruments the song needs.
struct GroomChannel {
    int bank;  // tone bank, or drum set on a drum channel
    int bank_msb, bank_lsb;
    int mapID;
    int program;  // -1: the default instrument
};

struct Groom {
    GroomChannel ch[32];
    // Set once a missing bank or drum set has been reported, so a song that uses it for thousands
    // of notes gives one warning.
    bool tone_warned[128], drum_warned[128];
    // Values gathered from a run of WRD argument events until the command that closes the run.
    int32 wrd_args[WRD_MAXARGS];
    int wrd_argc;
};

// Puts a channel back to its starting bank and program. mapID is left alone, as it depends on the
// system mode and callers set it themselves. The report argument lets the resets inside a song
// stay quiet about an undefined bank.
void reset_channel(GroomChannel &c, int ch, bool report, Groom &g) {
    if (is_drum(ch)) {
        c.bank = 0;
    } else {
        int b = special_tonebank >= 0 ? special_tonebank : default_tonebank;
        if (b < 0 || b > 127 || tonebank[b] == nullptr) {
            if (report && (b < 0 || b > 127 || !g.tone_warned[b])) {
                ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Tone bank %d is undefined", b);
                if (b >= 0 && b <= 127) g.tone_warned[b] = true;
            }
            b = 0;
        }
        c.bank = b;
    }
    // Under XG these two channels start with the MSB of a drum kit. With 0 there, a program change
    // without a bank select would take the normal voice case in program_change and switch the drum
    // part off.
    c.bank_msb = (play_system_mode == XG_SYSTEM_MODE && (ch == 9 || ch == 25)) ? 127 : 0;
    c.bank_lsb = 0;
    c.program = default_program[ch];
}

// Follows a note to the slot it will sound from and marks that slot for loading. The instrument
// map may redirect bank and program first, and an undefined bank falls back to bank 0, so tone
// bank 0 and drum set 0 must exist. A slot that already holds an instrument is left as it is.
void mark_needed_instrument(Groom &g, int ch, int note) {
    GroomChannel &c = g.ch[ch];
    if (is_drum(ch)) {
        // On a drum channel the bank is the drum set and the note picks the sound, so marking goes
        // note by note.
        int set = c.bank, elem = note;
        instrument_map(c.mapID, &set, &elem);
        set &= 127;
        elem &= 127;
        if (drumset[set] == nullptr) {
            if (!g.drum_warned[set]) {
                ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Drum set %d is undefined", set);
                g.drum_warned[set] = true;
            }
            set = 0;
        }
        ToneSlot &s = drumset[set]->tone[elem];
        if (s.instrument == nullptr) s.instrument = INSTRUMENT_PENDING;
        return;
    }
    // The default instrument is not taken from a bank, so there is no slot to mark.
    if (c.program == -1) return;
    int bank = c.bank, prog = c.program;
    instrument_map(c.mapID, &bank, &prog);
    bank &= 127;
    prog &= 127;
    if (tonebank[bank] == nullptr) {
        if (!g.tone_warned[bank]) {
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Tone bank %d is undefined", bank);
            g.tone_warned[bank] = true;
        }
        bank = 0;
    }
    ToneSlot &s = tonebank[bank]->tone[prog];
    if (s.instrument == nullptr) s.instrument = INSTRUMENT_PENDING;
}

// A program change picks the bank and map by the system mode; false drops it.
bool program_change(Groom &g, int ch, int prog) {
    GroomChannel &c = g.ch[ch];
    int newbank;
    // GS and XG use the two bank bytes in opposite ways: in GS the LSB picks the instrument map
    // and the MSB the bank, in XG the MSB picks the kind of voice and the LSB the bank.
    if (play_system_mode == GS_SYSTEM_MODE) {
        bool drum = is_drum(ch);
        switch (c.bank_lsb) {
            // LSB 0 keeps whatever map the channel has now.
            case 0: break;
            case 1:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(GS ch=%d SC-55 MAP)", ch);
                c.mapID = drum ? SC_55_DRUM_MAP : SC_55_TONE_MAP;
                break;
            case 2:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(GS ch=%d SC-88 MAP)", ch);
                c.mapID = drum ? SC_88_DRUM_MAP : SC_88_TONE_MAP;
                break;
            case 3:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(GS ch=%d SC-88Pro MAP)", ch);
                c.mapID = drum ? SC_88PRO_DRUM_MAP : SC_88PRO_TONE_MAP;
                break;
            default: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(GS: ch=%d Strange bank LSB %d)", ch, c.bank_lsb); break;
        }
        newbank = c.bank_msb;
    } else if (play_system_mode == XG_SYSTEM_MODE) {
        switch (c.bank_msb) {
            case 0:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(XG ch=%d Normal voice)", ch);
                midi_drumpart_change(ch, 0);
                c.mapID = XG_NORMAL_MAP;
                break;
            case 64:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(XG ch=%d SFX voice)", ch);
                midi_drumpart_change(ch, 0);
                c.mapID = XG_SFX64_MAP;
                break;
            case 126:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(XG ch=%d SFX kit)", ch);
                midi_drumpart_change(ch, 1);
                c.mapID = XG_SFX126_MAP;
                break;
            case 127:
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(XG ch=%d Drum kit)", ch);
                midi_drumpart_change(ch, 1);
                c.mapID = XG_DRUM_MAP;
                break;
            default: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(XG: ch=%d Strange bank MSB %d)", ch, c.bank_msb); break;
        }
        newbank = c.bank_lsb;
    } else {
        newbank = c.bank_msb;
    }
    bool keep = true;
    // is_drum is asked here, after the XG cases have called midi_drumpart_change. For a drum
    // channel the program number is itself the drum set, so program 25 selects set 25.
    if (is_drum(ch)) {
        c.bank = prog;
    } else {
        // A special_tonebank of 0 or more overrides the bank the song chose.
        c.bank = special_tonebank >= 0 ? special_tonebank : newbank;
        if (c.program == -1) keep = false;
    }
    c.program = prog;
    return keep;
}

// Gathers arguments, and on the closing command passes the picture, pattern and path commands on
// to the WRD side. Each event holds a 16-bit value, low byte first: a = 0x34, b = 0x12 gives
// 0x1234. The closing event's own value counts as the last argument.
void wrd_preload(Groom &g, const MidiEvent &e) {
    int32 arg = e.a | e.b << 8;
    // A command's values past the store's size are dropped (only @MIDI
    // with 32 bytes has one more, its closing 0).
    if (g.wrd_argc < WRD_MAXARGS) g.wrd_args[g.wrd_argc++] = arg;
    if (e.channel == WCMD_ARG) return;
    int cmd = e.channel == WCMD_MAG    ? WCMD_MAG_PRELOAD
              : e.channel == WCMD_PLOAD ? WCMD_PLOAD_PRELOAD
              : e.channel == WCMD_PATH  ? WCMD_PATH
                                        : -1;
    if (cmd >= 0 && wrdt && wrdt->apply) wrdt->apply(cmd, g.wrd_argc, g.wrd_args);
    // Cleared after other commands too, or their arguments would be counted with the next command.
    g.wrd_argc = 0;
}

}  // namespace

// Makes one walk over the list, keeping three things in step: the channel state that tells which
// instruments are needed, the running sample time, and the output array. The list is freed on
// success and on failure, so pointers into it are dead afterwards.
MidiEvent *groom_list(int32 divisions, int32 *eventsp, int32 *samplesp) {
    *eventsp = 0;
    *samplesp = 0;
    if (divisions <= 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Invalid MIDI file division %d", current_filename, divisions);
        free_midi_list();
        return nullptr;
    }
    int chidx[256];
    // Comes first because the walk indexes g.ch, which has 32 entries, with the channel of each
    // channel event.
    move_channels(chidx);
    SongFileInfo *info = current_file_info;
    drumchannels = info ? info->drum_channels : default_drumchannels;
    drumchannel_mask = info ? info->drum_mask : default_drumchannel_mask;
    for (int i = 16; i < 32; i++) {
        int j = chidx[i];
        if (j == -1 || j == i || (drumchannel_mask >> j & 1)) continue;
        if (is_drum(i))
            drumchannels |= 1u << j;
        else
            drumchannels &= ~(1u << j);
    }

    static Groom g;
    memset(&g, 0, sizeof g);
    for (int i = 0; i < 32; i++) reset_channel(g.ch[i], i, true, g);
    // The warnings given while setting up are forgotten, so an undefined bank that a note really
    // uses is still reported during the walk.
    memset(g.tone_warned, 0, sizeof g.tone_warned);
    memset(g.drum_warned, 0, sizeof g.drum_warned);

    // 500000 microseconds per quarter note, or 120 beats a minute, holds until the song's first
    // tempo event.
    compute_sample_increment(500000, divisions);
    int32 n;
    MidiEvent *list = readmidi_event_array(&n);
    // A list event yields at most one output event; the extra element is for the end event.
    auto *out = static_cast<MidiEvent *>(safe_large_malloc((static_cast<size_t>(n) + 1) * sizeof(MidiEvent)));
    change_system_mode(DEFAULT_SYSTEM_MODE);
    // Done after the mode is set, since the default maps depend on it.
    for (int i = 0; i < 32; i++) g.ch[i].mapID = get_default_mapID(i);

    int32 kept = 0;
    int64 st = 0, frac = 0;
    int32 prev_tick = list ? list[0].time : 0;
    int started = 2;  // 2 before the start, 1 at the event that starts it, 0 after
    for (int32 i = 0; i < n; i++) {
        MidiEvent ev = list[i];
        int ch = ev.channel;
        bool keep = true;
        // A silenced channel's events are dropped before they touch the channel state, so they
        // neither mark instruments nor end the leading silence. Their ticks still count below.
        if (is_channel_event(ev.type) && (quietchannels >> (ch & 31) & 1)) {
            keep = false;
        } else {
            switch (ev.type) {
                case ME_NONE: keep = false; break;
                case ME_RESET:
                    // The mode is changed before the channels are reset, as both the maps and the
                    // starting bank MSB are derived from it.
                    change_system_mode(ev.a);
                    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "MIDI reset at %d sec",
                              static_cast<int>(static_cast<double>(st) / output_rate() + 0.5));
                    for (int c = 0; c < 32; c++) {
                        g.ch[c].mapID = (play_system_mode == XG_SYSTEM_MODE && (c == 9 || c == 25))
                                            ? XG_DRUM_MAP
                                            : get_default_mapID(c);
                        reset_channel(g.ch[c], c, false, g);
                    }
                    break;
                // A bank select is only remembered here; it takes effect at the channel's next
                // program change.
                case ME_TONE_BANK_MSB: g.ch[ch].bank_msb = ev.a; break;
                case ME_TONE_BANK_LSB: g.ch[ch].bank_lsb = ev.a; break;
                case ME_PROGRAM: keep = program_change(g, ch, ev.a & 127); break;
                case ME_NOTEON:
                    if (started) started = 1;
                    mark_needed_instrument(g, ch, ev.a & 127);
                    break;
                case ME_DRUMPART: midi_drumpart_change(ch, ev.a); break;
                case ME_CHORUS_TEXT:
                case ME_LYRIC:
                case ME_MARKER:
                case ME_INSERT_TEXT:
                case ME_TEXT:
                case ME_KARAOKE_LYRIC:
                    // String id 0 stands for the empty text, so such an event has nothing to show.
                    // Other texts end the leading silence only if the interface traces playing.
                    if ((ev.a | ev.b) == 0)
                        keep = false;
                    else if (ctl->trace_playing && started)
                        started = 1;
                    break;
                case ME_WRD:
                    if (readmidi_wrd_mode == 1) wrd_preload(g, ev);
                    if (readmidi_wrd_mode && started) started = 1;
                    break;
                case ME_SHERRY:
                    if (started) started = 1;
                    break;
                case ME_NOTE_STEP:
                    if (started == 2) keep = false;
                    break;
                default: break;
            }
        }
        // The tick difference is taken for dropped events as well, otherwise the time before them
        // would be lost.
        int64 d = static_cast<int64>(ev.time) - prev_tick;
        prev_tick = ev.time;
        // Time stands still until the song starts, and the gap before the starting event is not
        // counted. If the first note comes at tick 960, it gets sample 0; an event 480 ticks later
        // is the first to add time.
        if (d != 0 && started == 0) {
            int64 samples = sample_increment * d;
            // The fraction is carried from event to event so rounding does not build up. With 45
            // and 61440, one tick gives 45 samples and leaves 61440; the next gives 45 plus a
            // carry of 1 and leaves 57344.
            frac += static_cast<int64>(sample_correction) * d;
            if (frac >= 65536) {
                samples += frac >> 16;
                frac &= 0xffff;
            }
            st += samples;
            // Event times are 32-bit, so a longer song is refused as a whole.
            if (st > INT32_MAX) {
                ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Overflow the sample counter");
                free(out);
                free_midi_list();
                return nullptr;
            }
        } else if (started == 1) {
            started = 0;
        }
        // Applied after the time up to this event was added, so the old tempo covers the stretch
        // before it. The three bytes form one number: 7, 161 and 32 give 500000.
        if (ev.type == ME_TEMPO) compute_sample_increment(ev.a * 65536 + ev.b * 256 + ev.channel, divisions);
        if (keep) {
            ev.time = static_cast<int32>(st);
            out[kept++] = ev;
        }
    }
    out[kept++] = MidiEvent{static_cast<int32>(st), ME_EOT, 0, 0, 0};
    free_midi_list();
    *eventsp = kept;
    *samplesp = static_cast<int32>(st);
    return out;
}

static void read_failed(void) {
    // Harmless when groom_list has already freed the list, as a second call returns at once.
    free_midi_list();
    readmidi_free_strings();
}

// Tries a module reader first if the name suggests one, then goes by the first four bytes. Both
// counts are zeroed at the start, so a failed read reports an empty song.
MidiEvent *read_midi_file(InputFile *tf, int32 *count, int32 *sp, char *fn) {
    *count = 0;
    *sp = 0;
    current_file_info = get_midi_file_info(current_filename, 1);
    SongFileInfo *info = current_file_info;
    bool is_module = false;
    if (fn && get_module_type(fn) > 0) {
        readmidi_read_init();
        // The module reader may need to read the start again.
        if (tf->url->url_seek == nullptr) {
            UrlStream *u = url_cache_open(tf->url, 1);
            if (u) tf->url = u;
        }
        int r = load_module_file(tf, get_module_type(fn));
        if (r == 0) {
            info->smf_format = 0;
            is_module = true;
        } else if (r == 2) {
            // Result 2 ends the attempt; any other nonzero result means the data is tried again
            // below as a MIDI file.
            free_midi_list();
            return nullptr;
        } else {
            free_midi_list();
            // The module reader has consumed bytes, so the stream goes back to its start before
            // the magic is read.
            url_rewind(tf->url);
            url_cache_disable(tf->url);
        }
    }
    if (!is_module) {
        // The default manufacturer fills in only where the record has no id or one from 0x7e up; a
        // specific id found earlier stays.
        if (opt_default_mid && (info->maker_id == 0 || info->maker_id >= 0x7e))
            info->maker_id = static_cast<uint8>(opt_default_mid);
        char magic[4];
        bool first = true;
        for (;;) {
            // Cleared first so that a short read can be told apart: a set errno is a read error, 0
            // means the file was too short.
            errno = 0;
            if (!tf_read_exact(tf, magic, 4)) {
                if (errno)
                    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", current_filename, strerror(errno));
                else
                    ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: Not a MIDI file!", current_filename);
                return nullptr;
            }
            int r = -1;
            if (memcmp(magic, "MThd", 4) == 0) {
                readmidi_read_init();
                r = read_smf_file(tf);
            } else if (memcmp(magic, "RCM-", 4) == 0 || memcmp(magic, "COME", 4) == 0) {
                readmidi_read_init();
                r = read_rcp_file(tf, magic, fn);
            } else if (first && magic[0] == 0) {
                first = false;
                // Four bytes are already read, so 124 more complete the 128-byte prefix. The first
                // flag allows this once, so a file of zeros cannot loop.
                skip(tf, 124);  // a MacBinary prefix
                continue;
            } else {
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: Not a MIDI file!", current_filename);
                return nullptr;
            }
            if (r != 0) {
                read_failed();
                return nullptr;
            }
            break;
        }
        // WRD scripts are read only for a device that reports its timing.
        if (!(play_mode && (play_mode->flag & MODE_TIMING))) {
            if (wrdt && wrdt->song_loaded) wrdt->song_loaded(0);
            readmidi_wrd_mode = 0;
        } else if (wrdt == nullptr || wrdt->id_character == '-' || !wrdt->opened) {
            readmidi_wrd_mode = 0;
        } else {
            readmidi_wrd_mode = import_wrd_file(fn);
            if (wrdt->song_loaded && wrdt->song_loaded(readmidi_wrd_mode) == -1) {
                // The song was refused, so its WRD events become ME_NONE, which groom_list drops.
                // Only the type changes, so the order of the list holds.
                int32 n;
                MidiEvent *e = readmidi_event_array(&n);
                for (int32 i = 0; i < n; i++)
                    if (e[i].type == ME_WRD) e[i].type = ME_NONE;
            }
        }
    }
    // The readers have finished storing texts by now, so the ids in the events can be given their
    // lookup table.
    readmidi_make_string_table();
    insert_note_steps();
    MidiEvent *ev = groom_list(info->ticks_per_quarter, count, sp);
    if (ev == nullptr) {
        read_failed();
        return nullptr;
    }
    info->total_samples = *sp;
    // A non-null text, even an empty one, tells get_midi_title that the file has been looked at.
    if (info->opening_text == nullptr) info->opening_text = safe_strdup("");
    info->loaded = 1;
    return ev;
}
