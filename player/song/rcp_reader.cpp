// The Recomposer reader. A file is a fixed header (title, memo, tempo,
// timebase, user exclusive table) and a run of tracks of fixed-size
// events. Each track is read on its own: a note tracker turns gate times
// into note-offs, a loop stack expands repeats and same-measure replays by
// seeking back in the stream, and exclusive placeholders are filled in.
// Recomposer data is untrusted: replays, loops and the commands of a track
// are bounded so that no file can make the reader run away.
#include "player/song/rcp_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "player/song/event_list.h"
#include "player/song/smf_reader.h"
#include "player/common/engine_options.h"
#include "streams/url_cache.h"
#include "support/file_names.h"
#include "support/memory.h"

// When nonzero, a track that fails to read ends the song early but read_rcp_file still reports
// success, keeping the events gathered so far.
int32 ignore_midi_error = 0;

namespace {

// Nesting limit shared by ordinary loops and the one same-measure replay a track can have open.
constexpr int RCP_LOOP_DEPTH = 16;
constexpr int RCP_MAX_SAME_MEASURE_HOPS = 16;
// With the closing 0xF7 this makes 1024 bytes, the span that preprocess_sysex scans.
constexpr int RCP_EXCLUSIVE_MAX = 1023;
constexpr int RCP_COMMENT_MAX = 63;
constexpr double RCP_LOOP_SECONDS = 600.0;
// Beyond this a track's time would not survive grooming in 32 bits.
constexpr int64 RCP_MAX_TICK = 1 << 30;
// Tempos are microseconds per quarter note and travel in three event bytes, so 24 bits is the
// ceiling, about 3.6 beats per minute.
constexpr int32 MAX_EVENT_TEMPO = 0xFFFFFF;

const char RCP2_MAGIC[] = "RCM-PC98V2.0(C)COME ON MUSIC";
const char RCP3_MAGIC[] = "COME ON MUSIC RECOMPOSER RCP3.0";

// Header values shared by all tracks. read_rcp_file sets them, with the tempo already forced into
// 8..250, before it reads the first track; the tempo is used as a divisor there.
int32 init_tempo;
int32 play_bias;
uint8 user_exclusive_data[8][24];

// A sounding note. The gate is the number of ticks left until its note-off, counted down as the
// tracker's clock moves.
struct TrackedNote {
    int32 gate;
    int ch, note;
};

// The clock of one track and its sounding notes. The tick is 64 bits wide and may go below zero
// through a negative time offset. A channel and note pair occurs at most once in the list, because
// ntr_note_on looks for it before adding.
struct NoteTracker {
    int64 at;
    std::vector<TrackedNote> notes;
};

// A place to return to: the stream position just after the event that opened it, and the tick at
// that moment. The count is the pass now playing, starting at 1 for a loop; a same-measure replay
// stores 0 and does not use it.
struct LoopEntry {
    int64 start_tick;
    long position;
    int32 count;
};

// Everything one track needs while it is read. Positions are absolute stream offsets, whereas jump
// targets in the data count from the track's start. A negative channel means the channel is off.
// The depth may exceed the size of the loop array, since loops nested too deeply are counted but
// not stored.
struct RcpTrack {
    InputFile *tf;
    bool v3;
    int evsize;
    long start, end, first_event;
    int ch;
    int key_offset;
    int32 tempo;
    LoopEntry loop[RCP_LOOP_DEPTH];
    int depth;
    int same_measure;  // stack entry of the replay in progress, -1 none
    int yam_base[2], yam_dev[2], rol_base[2], rol_dev[2];
    bool yam_base_set, yam_dev_set, rol_base_set, rol_dev_set;
    NoteTracker ntr;
    uint8 ev[6];
};

bool debug_on() { return ctl && ctl->verbosity >= LEVEL_DEBUG; }

// Events cannot lie before the song's start, so a tick of -10 is written as 0 while the tracker
// itself keeps -10 and stays in step.
int32 event_time(const RcpTrack &t) { return static_cast<int32>(std::max<int64>(t.ntr.at, 0)); }

void add_channel_event(RcpTrack &t, int type, int a, int b) {
    if (t.ch < 0) return;  // a channel that is off plays nothing
    MidiEvent e{event_time(t), static_cast<uint8>(type), static_cast<uint8>(t.ch), static_cast<uint8>(a),
                static_cast<uint8>(b)};
    readmidi_add_event(&e);
}

void ntr_add(NoteTracker &n, int ch, int note, int32 gate) { n.notes.push_back({gate, ch, note}); }

// A note that is already sounding is not struck again: its gate is replaced and no event is added.
// With 5 ticks left and a new gate of 48 it sounds on for 48 ticks from now, which is how tied
// notes are joined.
void ntr_note_on(NoteTracker &n, int ch, int note, int vel, int32 gate) {
    for (TrackedNote &tn : n.notes)
        if (tn.ch == ch && tn.note == note) {
            tn.gate = gate;
            return;
        }
    MidiEvent e{static_cast<int32>(std::max<int64>(n.at, 0)), ME_NOTEON, static_cast<uint8>(ch),
                static_cast<uint8>(note), static_cast<uint8>(vel)};
    readmidi_add_event(&e);
    ntr_add(n, ch, note, gate);
}

// Ends the notes whose gate ran out, at the tracker's tick.
void ntr_release_due(NoteTracker &n) {
    // Notes to keep go to a second list, so nothing is erased while iterating.
    std::vector<TrackedNote> kept;
    for (const TrackedNote &tn : n.notes) {
        if (tn.gate > 0) {
            kept.push_back(tn);
            continue;
        }
        MidiEvent e{static_cast<int32>(std::max<int64>(n.at, 0)), ME_NOTEOFF, static_cast<uint8>(tn.ch),
                    static_cast<uint8>(tn.note), 0};
        readmidi_add_event(&e);
        if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "NoteOff %d at %d", tn.note, static_cast<int>(n.at));
    }
    // The survivors are stored in reverse, so the order of later note-offs that share a tick
    // depends on how many releases ran before. Changing this changes the event order.
    std::reverse(kept.begin(), kept.end());
    n.notes.swap(kept);
}

// Moves the clock and shortens every gate by the same amount. Callers pick a step no longer than
// the shortest gate, so that no note-off is passed over.
void ntr_pass(NoteTracker &n, int32 m) {
    n.at += m;
    for (TrackedNote &tn : n.notes) tn.gate -= m;
}

// Moves the clock by a step, stopping wherever a gate runs out so that each note-off gets its own
// tick. With gates of 12 and 48 and a step of 48, it passes 12 ticks, releases the first note,
// passes 36 more and releases the second.
void ntr_incr(NoteTracker &n, int32 ticks) {
    // Going back lengthens the gates by the same amount, so the notes still end at the same tick:
    // at tick 100 with gate 10, a step of -5 gives tick 95 and gate 15, both ending at 110.
    if (ticks < 0) {
        n.at += ticks;
        for (TrackedNote &tn : n.notes) tn.gate -= ticks;
        return;
    }
    for (;;) {
        if (n.notes.empty()) {
            n.at += ticks;
            return;
        }
        // Releasing comes before the test for zero, so notes that end exactly at the end of the
        // step are closed now, ahead of the next event at that tick. It also leaves only gates of
        // 1 or more, so each round moves forward and the loop ends.
        ntr_release_due(n);
        if (ticks == 0) return;
        int32 m = ticks;
        for (const TrackedNote &tn : n.notes) m = std::min(m, tn.gate);
        ntr_pass(n, m);
        ticks -= m;
    }
}

// Runs the clock on past the last event until every gate has run out, so no note is left hanging
// when a track ends. The cap of 256 only splits long waits into several rounds.
void ntr_wait_all_off(NoteTracker &n) {
    while (!n.notes.empty()) {
        ntr_release_due(n);
        if (n.notes.empty()) break;
        int32 m = 256;
        for (const TrackedNote &tn : n.notes) m = std::min(m, tn.gate);
        ntr_pass(n, m);
    }
}


// Trailing blanks and NULs go (inner blanks stay); the text ends at its
// first NUL.
std::string rcp_trim(const char *raw, size_t n) {
    size_t len = n;
    while (len > 0 && (raw[len - 1] == ' ' || raw[len - 1] == '\0')) len--;
    // Going through c_str() is what cuts the text at its first NUL; the inner string alone would
    // keep the bytes after it.
    return std::string(raw, len).c_str();
}

// A trimmed text in the console code.
std::string rcp_text(const char *raw, size_t n) {
    std::string s = rcp_trim(raw, n);
    return s.empty() ? s : readmidi_convert_text(s);
}

void warn_unsupported(const RcpTrack &t) {
    if (t.v3)
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE,
                  "RCP %s is not unsupported: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)",
                  rcp_cmd_name(t.ev[0]), t.ev[0], t.ev[1], t.ev[2], t.ev[3], t.ev[4], t.ev[5], t.ch);
    else
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RCP %s is not unsupported: 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)",
                  rcp_cmd_name(t.ev[0]), t.ev[0], t.ev[1], t.ev[2], t.ev[3], t.ch);
}

void warn_unknown(const RcpTrack &t) {
    if (t.v3)
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE,
                  "RCP Unknown Command: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", t.ev[0], t.ev[1],
                  t.ev[2], t.ev[3], t.ev[4], t.ev[5], t.ch);
    else
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RCP Unknown Command: 0x%02x 0x%02x 0x%02x 0x%02x (ch=%d)", t.ev[0],
                  t.ev[1], t.ev[2], t.ev[3], t.ch);
}

// Only warns: the channel is kept and its events are still added.
void check_channel(int ch) {
    if (ch > 31) ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RCP: Invalid channel: %d", ch);
}

void add_sysex(RcpTrack &t, uint8 *msg, int len) {
    MidiEvent e;
    if (parse_sysex_event(msg, len, &e)) {
        e.time = event_time(t);
        readmidi_add_event(&e);
    }
}

// Gathers the data of the 0xF7 events that follow (limit bytes at most);
// stops before the first other event. false on a short read.
bool gather_continuation(RcpTrack &t, std::vector<uint8> &buf, size_t limit) {
    for (;;) {
        // An event that would cross the track's end is left alone, and the track loop then stops
        // at the same test.
        if (tf_tell(t.tf) + t.evsize > t.end) return true;
        int c = tf_getc(t.tf);
        if (c < 0) return false;
        // The byte is put back so that the main loop reads the event whole. The test reserves 6
        // bytes whatever the format: with a limit of 1023, short events stop at 1018 bytes and
        // long ones at 1020. Continuations left over reach the main loop, which warns about each
        // and takes no time for it.
        if (c != 0xF7 || buf.size() + 6 > limit) {
            tf_seek(t.tf, -1, SEEK_CUR);
            return true;
        }
        uint8 rest[5];
        if (!tf_read_exact(t.tf, rest, t.evsize - 1)) return false;
        // Long events carry five bytes of data. Short ones carry two, as the byte after the
        // command, where the step normally sits, is skipped.
        if (t.v3)
            buf.insert(buf.end(), rest, rest + 5);
        else
            buf.insert(buf.end(), rest + 1, rest + 3);
    }
}

// Takes the data by value because the placeholders are filled in place; the user exclusive table
// must stay as read for its next use.
void send_exclusive(RcpTrack &t, std::vector<uint8> data, int a, int b) {
    if (data.size() > RCP_EXCLUSIVE_MAX) data.resize(RCP_EXCLUSIVE_MAX);
    data.push_back(0xF7);
    // preprocess_sysex may look at 1024 bytes and then write one more terminator, so the buffer is
    // padded to 1025. Filling with 0xF7 also guarantees that it finds an end.
    data.resize(std::max<size_t>(data.size(), 1025), 0xF7);
    int len = preprocess_sysex(data.data(), t.ch, a, b);
    add_sysex(t, data.data(), len);
}

// Builds a ten-byte parameter message for either maker: two device bytes, 0x12, a four-byte body
// and its checksum. The checksum brings the body's sum to a multiple of 128: for 40 00 7F 00 (hex)
// the sum is 191, the remainder 63, and the result 65, or 0x41. The outer remainder turns 128 into
// 0 when the sum is already a multiple.
void parameter_message(RcpTrack &t, uint8 maker, const int base[2], const int dev[2], int a, int b) {
    a &= 0x7F;
    b &= 0x7F;
    uint8 msg[10] = {maker,
                     static_cast<uint8>(dev[0]),
                     static_cast<uint8>(dev[1]),
                     0x12,
                     static_cast<uint8>(base[0]),
                     static_cast<uint8>(base[1]),
                     static_cast<uint8>(a),
                     static_cast<uint8>(b),
                     static_cast<uint8>((128 - ((base[0] + base[1] + a + b) % 128)) % 128),
                     0xF7};
    add_sysex(t, msg, 10);
}

int32 clamp_tempo(double tempo) { return static_cast<int32>(std::clamp(tempo, 1.0, double(MAX_EVENT_TEMPO))); }

// The argument scales the header tempo in 64ths, so 64 restores it. With a header tempo of 120, an
// argument of 32 gives 60 beats per minute, or 1000000 microseconds. A zero argument is taken as
// 64, and a nonzero second argument asks for a gradual change, which is skipped.
void tempo_change(RcpTrack &t, int a, int b) {
    if (b != 0) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "tempo graduation is not supported: (%d,%d)", a, b);
        return;
    }
    if (a == 0) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Invalid tempo change\n");
        a = 64;
    }
    // The clamp matters at the slow end: argument 1 with header tempo 8 gives 480000000, far
    // beyond the 24 bits an event can hold.
    t.tempo = clamp_tempo(60000000.0 / (a * init_tempo * 0.015625));
    rcp_tempo_change(event_time(t), t.tempo);
}

// Returns to just after the event that began the replay. Resetting the depth to the replay's own
// entry also drops loops that were opened inside it and not closed. Call it only while a replay is
// in progress, since the entry number is used as an index.
void end_same_measure(RcpTrack &t) {
    t.depth = t.same_measure;
    tf_seek(t.tf, t.loop[t.same_measure].position, SEEK_SET);
    t.same_measure = -1;
}

// Turns the value in the event into an offset from the track's start that falls on an event
// boundary. Short events begin at 44, so rounding down to a multiple of 4 is enough: 46 becomes
// 44.
long same_measure_target(const RcpTrack &t, int32 value) {
    if (!t.v3) {
        long target = value;
        if (target % 4) {
            long fixed = target - target % 4;
            ctl->cmsg(MSG_WARNING, LEVEL_DETAIL, "Jump %ld is changed to %ld", target, fixed);
            target = fixed;
        }
        return target;
    }
    // Here the value is an event number, and 48 gives 46, where the first long event lies. In the
    // other long format it is a byte offset, rounded down to 46 plus a multiple of 6: 50 becomes
    // 46.
    if (current_file_info->song_type == SONG_G36) return 6L * value - 242;
    return value - ((value + 2) % 6);
}

// false: the track ends with an error (a short read).
bool same_measure(RcpTrack &t, int32 value) {
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Same measure at %ld", tf_tell(t.tf) - t.evsize - t.start);
    if (t.depth >= RCP_LOOP_DEPTH) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Too deeply nested %d (ch=%d)", t.depth, t.ch);
        return true;
    }
    // Replays do not nest. Meeting another same-measure event during a replay marks the end of the
    // measure being replayed.
    if (t.same_measure >= 0) {
        end_same_measure(t);
        return true;
    }
    std::vector<long> visited;
    bool started = false;
    for (;;) {
        long target = same_measure_target(t, value);
        bool revisit = std::find(visited.begin(), visited.end(), target) != visited.end();
        // Targets must lie within the track's events. Remembering the visited ones stops a chain
        // of same-measure events that leads back to itself, and the hop limit stops an overlong
        // one.
        if (target < t.first_event - t.start || target >= t.end - t.start || revisit ||
            visited.size() >= RCP_MAX_SAME_MEASURE_HOPS) {
            ctl->cmsg(MSG_WARNING, LEVEL_PROGRESS, "RCP Invalid same measure: %ld (ch=%d)", target, t.ch);
            if (started) end_same_measure(t);
            return true;
        }
        visited.push_back(target);
        if (!started) {
            // Only the first hop stores a return point. If A points to B and B points to C, the
            // music plays from C and then resumes after A.
            t.loop[t.depth] = {t.ntr.at, tf_tell(t.tf), 0};
            t.same_measure = t.depth++;
            started = true;
        }
        if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Jump to %ld", target);
        tf_seek(t.tf, t.start + target, SEEK_SET);
        int c = tf_getc(t.tf);
        if (c < 0) return false;
        // Anything but another same-measure event is real music: put its first byte back and let
        // the main loop play from here.
        if (c != 0xFC) {
            tf_seek(t.tf, -1, SEEK_CUR);
            return true;
        }
        uint8 rest[5];
        if (!tf_read_exact(t.tf, rest, t.evsize - 1)) return false;
        // The command byte is already consumed, so these indexes are one less than in the full
        // event.
        value = t.v3 ? le16(rest + 3) : le16(rest + 1);
    }
}

void loop_start(RcpTrack &t, int32 step) {
    if (!t.v3 && step == 0xFF) return;
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Loop start at %ld", tf_tell(t.tf) - t.evsize - t.start);
    // The depth grows even when there is no room to store the loop, so that its loop end is paired
    // with it and not with an outer loop.
    if (t.depth >= RCP_LOOP_DEPTH)
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Too deeply nested %d (ch=%d, Ignored this loop)", t.depth, t.ch);
    else
        t.loop[t.depth] = {t.ntr.at, tf_tell(t.tf), 1};
    t.depth++;
}

// Decides whether to jump back or leave the loop. With a step of 3 the count goes 1, 2, 3: the
// first two ends jump back, the third leaves, and the body has played three times. A step of 0 or
// 1 plays it once.
void loop_end(RcpTrack &t, int32 step) {
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Loop end at %ld", tf_tell(t.tf) - t.evsize - t.start);
    if (t.depth == 0) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Misplaced loop end (ch=%d)", t.ch);
        return;
    }
    // This end belongs to a loop that was too deep to store, so only the count is undone.
    if (t.depth > RCP_LOOP_DEPTH) {
        t.depth--;
        return;
    }
    int top = t.depth - 1;
    // The innermost open entry is the replay itself, so this loop end belongs to a loop begun
    // before the replayed measure. It ends the replay instead of repeating anything.
    if (top == t.same_measure) {
        end_same_measure(t);
        return;
    }
    LoopEntry &e = t.loop[top];
    // The largest step value leaves after the first pass instead of repeating without end.
    if (step == (t.v3 ? 0xFFFF : 0xFF) || e.count >= step) {
        t.depth = top;
        return;
    }
    // A pass that took no time would repeat the same events at one tick.
    if (t.ntr.at == e.start_tick) {
        t.depth = top;
        return;
    }
    // The start tick is not moved between passes, so this is the length of all passes so far, at
    // the track's current tempo. At 500000 microseconds and 48 ticks per quarter, 57600 ticks make
    // the 600 seconds allowed.
    double seconds = t.tempo / 1000000.0 * static_cast<double>(t.ntr.at - e.start_tick) /
                     current_file_info->ticks_per_quarter;
    if (seconds > RCP_LOOP_SECONDS) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Loop time exceeded (ch=%d)", t.ch);
        t.depth = top;
        return;
    }
    e.count++;
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Jump to %ld (cnt=%d)", e.position - t.start, e.count);
    tf_seek(t.tf, e.position, SEEK_SET);
}

// With text tracing on, the comment becomes a timed text event, converted by the event maker;
// otherwise it is converted here and shown on the console at once.
void comment(RcpTrack &t, std::vector<uint8> text) {
    if (!(ctl->verbosity >= 1 || opt_trace_text_meta_event)) return;
    const char *raw = reinterpret_cast<const char *>(text.data());
    if (opt_trace_text_meta_event) {
        std::string s = rcp_trim(raw, text.size());
        MidiEvent e;
        if (readmidi_make_string_event(ME_TEXT, s.data(), &e, 1)) {
            e.time = event_time(t);
            readmidi_add_event(&e);
        }
    } else {
        ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Comment: %s", rcp_text(raw, text.size()).c_str());
    }
}

enum class Next { go_on, end, error };

// Carries out the event in t.ev and then lets its step pass, so an event sounds at the current
// tick and the step is the distance to the next one. Commands that steer the reader or carry text
// clear the advance flag, because their step field is not a time.
Next rcp_command(RcpTrack &t) {
    const uint8 *e = t.ev;
    int cmd = e[0];
    // Short events are command, step, gate, velocity. Long ones are command, velocity, 16-bit
    // step, 16-bit gate, so the first argument is the low byte of the gate.
    int32 step = t.v3 ? le16(e + 2) : e[1];
    int32 gate = t.v3 ? le16(e + 4) : e[2];
    int a = t.v3 ? e[4] : e[2];
    int b = t.v3 ? e[1] : e[3];
    bool advances = true;
    if (cmd < 0x80) {
        // A zero gate, or a channel that is off, makes the event a rest: nothing sounds but the
        // step still passes.
        if (gate > 0 && t.ch >= 0)
            ntr_note_on(t.ntr, t.ch & 0xFF, (cmd + t.key_offset) & 0x7F, std::min(b, 127), gate);
    } else if (cmd >= 0x90 && cmd <= 0x97) {
        std::vector<uint8> data(user_exclusive_data[cmd - 0x90], user_exclusive_data[cmd - 0x90] + 24);
        send_exclusive(t, data, a, b);
    } else {
        switch (cmd) {
        case 0x98: {
            std::vector<uint8> data;
            // The arguments were copied from the event before this, and they fill the placeholders
            // in the gathered data.
            if (!gather_continuation(t, data, RCP_EXCLUSIVE_MAX)) return Next::error;
            send_exclusive(t, data, a, b);
            break;
        }
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9:
        case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF: case 0xDC:
            // Unsupported commands still take their step, which keeps the rest of the track in
            // time.
            warn_unsupported(t);
            break;
        case 0xD0:
            t.yam_base[0] = a & 0x7F, t.yam_base[1] = b & 0x7F, t.yam_base_set = true;
            break;
        case 0xD1:
            if (!t.yam_base_set) ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "YamPara used before initializing YamBase");
            if (!t.yam_dev_set) ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "YamPara used before initializing YamDev#");
            // Setting both flags limits the warnings to the first use. Until they are set by the
            // track, the base is 0 0 and the device bytes are the defaults from read_rcp_track.
            t.yam_base_set = t.yam_dev_set = true;
            parameter_message(t, 0x43, t.yam_base, t.yam_dev, a, b);
            break;
        case 0xD2:
            t.yam_dev[0] = a & 0x7F, t.yam_dev[1] = b & 0x7F, t.yam_dev_set = true;
            break;
        case 0xD3:
            parameter_message(t, 0x43, t.yam_base, t.yam_dev, a, b);
            break;
        case 0xDD:
            t.rol_base[0] = a & 0x7F, t.rol_base[1] = b & 0x7F, t.rol_base_set = true;
            break;
        case 0xDE:
            if (!t.rol_base_set) ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RolPara used before initializing RolBase");
            if (!t.rol_dev_set) ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RolPara used before initializing RolDev#");
            t.rol_base_set = t.rol_dev_set = true;
            parameter_message(t, 0x41, t.rol_base, t.rol_dev, a, b);
            break;
        case 0xDF:
            t.rol_dev[0] = a & 0x7F, t.rol_dev[1] = b & 0x7F, t.rol_dev_set = true;
            break;
        case 0xE1:
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "BnkLPrg is not supported: 0x%02x 0x%02x", a, b);
            break;
        case 0xE2:
            // The bank goes out before the program, because a bank select takes effect with the
            // program change that follows it.
            if (t.ch >= 0) readmidi_add_ctl_event(event_time(t), t.ch & 0xFF, 0, std::min(b, 127));
            add_channel_event(t, ME_PROGRAM, a & 0x7F, 0);
            break;
        case 0xE5:
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Key scan 0x%02x 0x%02x is not supported", a, b);
            break;
        case 0xE6:
            // Channels count from 1 here but from 0 in the track header; 0 becomes -1, which is
            // off. Notes already sounding keep the channel they began on, so their note-offs still
            // match.
            t.ch = a - 1;
            if (a == 0) ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "MIDI channel off");
            check_channel(t.ch);
            break;
        case 0xE7:
            tempo_change(t, a, b);
            break;
        case 0xEA:
            add_channel_event(t, ME_CHANNEL_PRESSURE, a & 0x7F, 0);
            break;
        case 0xEB:
            if (a >= 128)
                ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RCP: Unknown controller %d (ch=%d)", a, t.ch);
            else if (t.ch >= 0)
                readmidi_add_ctl_event(event_time(t), t.ch & 0xFF, a, std::min(b, 127));
            break;
        case 0xEC:
            add_channel_event(t, ME_PROGRAM, a & 0x7F, 0);
            break;
        case 0xED:
            add_channel_event(t, ME_KEYPRESSURE, a & 0x7F, b & 0x7F);
            break;
        case 0xEE:
            add_channel_event(t, ME_PITCHWHEEL, a & 0x7F, b & 0x7F);
            break;
        case 0xF5:
            advances = false;
            break;
        case 0xF6: {
            advances = false;
            std::vector<uint8> text;
            if (t.v3)
                text.assign(e + 1, e + 6);
            else
                text.assign({e[2], e[3]});
            if (!gather_continuation(t, text, RCP_COMMENT_MAX)) return Next::error;
            comment(t, text);
            break;
        }
        case 0xF7:
            advances = false;
            // Continuations are normally consumed with the event they follow. One gets here if it
            // follows some other command or was left over when the limit was reached.
            ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Something's wrong: 2nd Event is appeared");
            break;
        case 0xF8:
            advances = false;
            loop_end(t, step);
            break;
        case 0xF9:
            advances = false;
            loop_start(t, step);
            break;
        case 0xFC:
            advances = false;
            if (!same_measure(t, t.v3 ? gate : (a | b << 8))) return Next::error;
            break;
        case 0xFD:
            advances = false;
            // The end of a measure matters only during a replay; in normal playing it does
            // nothing.
            if (t.same_measure >= 0) end_same_measure(t);
            break;
        case 0xFE:
            return Next::end;
        default:
            // The layout of an unknown command is not known either, so its step is not trusted as
            // a time.
            advances = false;
            warn_unknown(t);
            if (!t.v3 && e[0] == 0xE9 && e[1] == 0xF0 && e[2] == 0xE0 && e[3] == 0x80) {
                ctl->cmsg(MSG_ERROR, LEVEL_VERBOSE, "RCP e9 f0 e0 80 is end of track ??");
                return Next::end;
            }
            break;
        }
    }
    if (advances) ntr_incr(t.ntr, step);
    return Next::go_on;
}

struct CommandName {
    int cmd;
    const char *name;
};
const CommandName rcp_command_names[] = {
    {0x90, "UserExclusive0"},  {0x91, "UserExclusive1"},     {0x92, "UserExclusive2"},
    {0x93, "UserExclusive3"},  {0x94, "UserExclusive4"},     {0x95, "UserExclusive5"},
    {0x96, "UserExclusive6"},  {0x97, "UserExclusive7"},     {0x98, "ChannelExclusive"},
    {0xC0, "DX7 function"},    {0xC1, "DX parameter"},       {0xC2, "DX RERF"},
    {0xC3, "TX function"},     {0xC5, "FB-01 P parameter"},  {0xC6, "FB-01 S System"},
    {0xC7, "TX81Z V VCED"},    {0xC8, "TX81Z A ACED"},       {0xC9, "TX81Z P PCED"},
    {0xCA, "TX81Z S System"},  {0xCB, "TX81Z E EFFECT"},     {0xCC, "DX7-2 R REMOTE SW"},
    {0xCD, "DX7-2 A ACED"},    {0xCE, "DX7-2 P PCED"},       {0xCF, "TX802 P PCED"},
    {0xD0, "YamahaBase"},      {0xD1, "YamahaPara"},         {0xD2, "YamahaDevice"},
    {0xD3, "XGPara"},          {0xDC, "MKS-7"},              {0xDD, "RolandBase"},
    {0xDE, "RolandPara"},      {0xDF, "RolandDevice"},       {0xE1, "BnkLPrg"},
    {0xE2, "Bank&ProgCng"},    {0xE5, "KeyScan"},            {0xE6, "ChChange"},
    {0xE7, "TempoChange"},     {0xEA, "ChannelAfterTouch"},  {0xEB, "ControlChange"},
    {0xEC, "ProgChange"},      {0xED, "AfterTouch"},         {0xEE, "PitchBend"},
    {0xF5, "KeyChange"},       {0xF6, "Comment"},            {0xF7, "2ndEvent"},
    {0xF8, "LoopEnd"},         {0xF9, "LoopStart"},          {0xFC, "SameMeasure"},
    {0xFD, "MeasureEnd"},      {0xFE, "EndOfTrack"},
};

}  // namespace

// The names serve messages only. Note names are built in one static buffer, so such a pointer
// holds its text only until the next note is looked up.
const char *rcp_cmd_name(int cmd) {
    static char name[16];
    if (cmd >= 0 && cmd < 0x80) {
        snprintf(name, sizeof name, "NoteOn %d", cmd);
        return name;
    }
    for (const CommandName &c : rcp_command_names)
        if (c.cmd == cmd) return c.name;
    return "Unknown";
}

// Rewrites the data in place and returns its length with the closing 0xF7. 0x80, 0x81 and 0x82
// become the two arguments and the channel, 0x83 restarts the checksum and vanishes, and 0x84
// becomes the checksum. So 83 40 00 7F 00 84 turns into 40 00 7F 00 41. Each byte read writes at
// most one, so writing never overtakes reading. The buffer needs 1025 bytes if no 0xF7 comes
// earlier.
int preprocess_sysex(uint8 *data, int ch, int a, int b) {
    int r = 0, w = 0, sum = 0;
    for (; r < 1024 && data[r] != 0xF7; r++) {
        int c = data[r], out;
        switch (c) {
        case 0x80: out = a; break;
        case 0x81: out = b; break;
        case 0x82: out = ch; break;
        case 0x83: sum = 0; continue;
        case 0x84: data[w++] = static_cast<uint8>((128 - (sum % 128)) % 128); continue;
        default: out = c; break;
        }
        data[w++] = static_cast<uint8>(out);
        // Keeping eight bits is harmless, since 256 is a multiple of the 128 used for the
        // checksum.
        sum = (sum + out) & 0xFF;
    }
    data[w++] = 0xF7;
    return w;
}

// The three tempo bytes go low, high, middle into the channel and the two data fields: 500000 is
// 0x07A120 and is stored as 0x20, 0x07, 0xA1. Readers of the event must use the same order.
void rcp_tempo_change(int32 at, int32 tempo) {
    MidiEvent e{at, ME_TEMPO, static_cast<uint8>(tempo & 0xFF), static_cast<uint8>((tempo >> 16) & 0xFF),
                static_cast<uint8>((tempo >> 8) & 0xFF)};
    readmidi_add_event(&e);
}

// Reads one track from the current stream position and returns 0, or -1 on an error. Once the size
// is known, each way out seeks to the track's end, so the next track starts in the right place
// however far the loops or a failure led.
int read_rcp_track(InputFile *tf, int track, int version3) {
    RcpTrack t{};
    t.tf = tf;
    t.v3 = version3 != 0;
    t.evsize = t.v3 ? 6 : 4;
    t.start = tf_tell(tf);
    t.same_measure = -1;
    t.yam_dev[0] = t.rol_dev[0] = 0x10;
    t.yam_dev[1] = t.rol_dev[1] = 0x16;
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Track top: %ld", t.start);
    uint8 h[8];
    if (!tf_read_exact(tf, h, t.v3 ? 4 : 2)) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: the file ends before track %d", current_filename, track + 1);
        return -1;
    }
    long size = le16(h);
    t.end = t.start + size;
    // The size field takes 2 or 4 bytes, and 6 bytes of settings and a 36-byte name follow, which
    // gives 44 or 46.
    t.first_event = t.start + (t.v3 ? 46 : 44);
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Track size %ld", size);
    uint8 fields[6];
    char name[36];
    if (!tf_read_exact(tf, fields, 6) || !tf_read_exact(tf, name, 36)) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: track %d is cut short", current_filename, track + 1);
        tf_seek(tf, t.end, SEEK_SET);
        return -1;
    }
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Track number %d", fields[0]);
    // A track that is switched off is skipped and counts as success.
    if (fields[2] == 0xFF || fields[5] == 1) {
        tf_seek(tf, t.end, SEEK_SET);
        return 0;
    }
    t.ch = fields[2];
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Track channel %d", t.ch);
    check_channel(t.ch);
    // A seven-bit signed number: 100 means -28 and 127 means -1, while 64 stays positive.
    t.key_offset = fields[3] > 64 ? fields[3] - 128 : fields[3];
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Key offset %d", t.key_offset);
    t.key_offset += play_bias;
    int time_offset = static_cast<int8>(fields[4]);
    if (debug_on()) ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Time offset %d", time_offset);
    if (time_offset < -99 || time_offset > 99) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "RCP: Invalid time offset: %d", time_offset);
        time_offset = std::clamp(time_offset, -99, 99);
    }
    std::string tname = rcp_text(name, 36);
    if (!tname.empty()) ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "RCP Track name: %s", tname.c_str());
    t.ntr.at = readmidi_set_track(track, 1);
    t.tempo = 60000000 / init_tempo;
    // Only the first track writes the header tempo, and only if it differs from the MIDI default
    // of 500000. Each track keeps its own copy for judging loop lengths, so a change made in
    // another track does not affect it.
    if (track == 0 && t.tempo != 500000) rcp_tempo_change(event_time(t), t.tempo);
    // No note is sounding yet, so this simply shifts the whole track earlier or later.
    ntr_incr(t.ntr, time_offset);
    tf_seek(tf, t.first_event, SEEK_SET);
    bool error = false;
    int32 commands = 0;
    for (;;) {
        long pos = tf_tell(tf);
        if (pos + t.evsize > t.end) break;
        if (readmidi_error_flag) {
            error = true;
            break;
        }
        // Jumps make the number of commands independent of the track's size, so both commands and
        // ticks are bounded. Reaching a bound cuts the track but is not an error; what was read is
        // kept.
        if (++commands > RCP_MAX_TRACK_COMMANDS || t.ntr.at > RCP_MAX_TICK) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: track %d runs away (its loops never end); it is cut here",
                      current_filename, track + 1);
            break;
        }
        if (!tf_read_exact(tf, t.ev, t.evsize)) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: the file ends inside track %d", current_filename, track + 1);
            error = true;
            break;
        }
        if (debug_on()) {
            const uint8 *e = t.ev;
            if (t.v3)
                ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "[%ld] %d %s: ch=%d step=%d gate=%d a=%d b=%d sp=%d", pos - t.start,
                          event_time(t), rcp_cmd_name(e[0]), t.ch, e[2] | e[3] << 8, e[4] | e[5] << 8, e[4], e[1],
                          t.depth);
            else
                ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "[%ld] %d %s: ch=%d step=%d a=%d b=%d sp=%d", pos - t.start,
                          event_time(t), rcp_cmd_name(e[0]), t.ch, e[1], e[2], e[3], t.depth);
        }
        Next n = rcp_command(t);
        if (n == Next::end) break;
        if (n == Next::error) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: the file ends inside track %d", current_filename, track + 1);
            error = true;
            break;
        }
    }
    // Runs after errors and cuts too, so every note-on already in the event list gets its
    // note-off.
    ntr_wait_all_off(t.ntr);
    tf_seek(tf, t.end, SEEK_SET);
    return error ? -1 : 0;
}

// Reads a whole song and returns 0, or 1 on failure. The caller has already consumed the first
// four bytes and passes them in, so reading resumes at offset 4. The header is read strictly
// forward, and its values must be in place before the tracks, which depend on them.
int read_rcp_file(InputFile *tf, char *magic, char *fn) {
    SongFileInfo *info = current_file_info;
    char head[32];
    memcpy(head, magic, 4);
    auto fail = [&](const char *why) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", fn ? fn : current_filename, why);
        return 1;
    };
    if (!tf_read_exact(tf, head + 4, 28)) return fail("the Recomposer header is cut short");
    bool v3;
    if (memcmp(head, RCP2_MAGIC, 28) == 0) {
        v3 = false;
        // The two variants share a signature, so only the file name tells them apart. In the long
        // format the choice also decides how same-measure targets are computed.
        info->song_type = fn && check_file_extension(fn, ".r36", 1) ? SONG_R36 : SONG_RCP;
    } else if (memcmp(head, RCP3_MAGIC, 31) == 0) {
        v3 = true;
        info->song_type = fn && check_file_extension(fn, ".g18", 1) ? SONG_G18 : SONG_G36;
    } else {
        return fail("not a Recomposer file");
    }
    char title[64];
    if (!tf_read_exact(tf, title, 64)) return fail("the Recomposer header is cut short");
    if (info->title == nullptr) {
        std::string s = rcp_text(title, 64);
        info->title = safe_strdup(s.c_str());
    }
    info->smf_format = 1;
    // The fixed part of the header, as far as the user exclusive table.
    uint8 rest[0xB18 - 0x60];
    size_t rest_size = v3 ? 0xB18 - 0x60 : 0x406 - 0x60;
    if (!tf_read_exact(tf, rest, static_cast<long>(rest_size))) return fail("the Recomposer header is cut short");
    auto r = [&](int offset) { return rest[offset - 0x60]; };  // the byte at that file offset
    const char *memo = reinterpret_cast<const char *>(rest + (v3 ? 0xA0 : 0x60) - 0x60);
    int timebase, tempo, num, den, key, bias, tracks;
    if (v3) {
        tracks = r(0x208);
        timebase = r(0x20A) | r(0x20B) << 8;
        tempo = r(0x20C);
        num = r(0x20E), den = r(0x20F), key = r(0x210), bias = static_cast<int8>(r(0x211));
    } else {
        // In the short format the timebase's high byte lies apart from its low byte.
        timebase = r(0x1C0) | r(0x1E7) << 8;
        tempo = r(0x1C1);
        num = r(0x1C2), den = r(0x1C3), key = r(0x1C4), bias = static_cast<int8>(r(0x1C5));
        tracks = r(0x1E6);
    }
    std::string memo_text = rcp_text(memo, v3 ? 360 : 336);
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Memo: %s", memo_text.c_str());
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Tempo %d", tempo);
    // The value is logged as found, then replaced if out of range; a zero would otherwise end up
    // as a divisor.
    if (tempo < 8 || tempo > 250) tempo = 120;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Time signature(n) %d", num);
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Time signature(d) %d", den);
    info->timesig_num = num;
    info->timesig_den = den;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Key signature %d", key);
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Play bias %d", bias);
    if (bias < -36 || bias > 36) bias = 0;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Number of tracks %d", tracks);
    if (tracks != 18 && tracks != 36) tracks = 18;
    init_tempo = tempo;
    play_bias = bias;
    for (auto &entry : user_exclusive_data) {
        uint8 buf[48];
        if (!tf_read_exact(tf, buf, 48)) return fail("the Recomposer header is cut short");
        // Each entry is 48 bytes, of which only the second half is the message.
        memcpy(entry, buf + 24, 24);
        // The first entry that starts with an ID from 1 to 125 names the maker, unless one in that
        // range is already set; later entries do not replace it.
        if (entry[0] >= 1 && entry[0] <= 125 && (info->maker_id == 0 || info->maker_id >= 126))
            info->maker_id = entry[0];
    }
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "divisions %d", timebase);
    if (timebase == 0) {
        // Every time in the song is measured in these; none would divide.
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: timebase 0 is read as 48", fn ? fn : current_filename);
        timebase = 48;
    }
    info->ticks_per_quarter = timebase;
    info->smf_format = 1;
    info->track_count = static_cast<int16>(tracks);
    // Loops, replays and put-back bytes need to seek backwards, so a stream that cannot do so is
    // wrapped in a cache before the first track is read.
    if (tf->url->url_seek == nullptr) {
        UrlStream *u = url_cache_open(tf->url, 1);
        if (u == nullptr) return fail("cannot read back in the file");
        tf->url = u;
    }
    for (int i = 0; i < tracks; i++) {
        if (read_rcp_track(tf, i, v3) != 0) {
            // The remaining tracks are not tried in either case; the option only changes the
            // result that is reported.
            if (ignore_midi_error) return 0;
            return 1;
        }
    }
    return 0;
}
