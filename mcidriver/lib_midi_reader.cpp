// Reading is iterative: every "read the next event" is a turn of a loop, so
// no file can deepen the stack.  Every byte comes through one helper that
// fails on short data, and a failed read ends the track with an error.
#include "lib_midi_reader.h"

#include <cstdlib>
#include <cstring>

#include "core/byte_order.h"
#include "core/varlen.h"
#include "lib_file_layer.h"
#include "lib_records.h"

namespace {
// Turns a Standard MIDI File, pulled through a MidiSource callback, into one array of events timed
// in output samples. read_midi_source checks the header, read_track appends each track's events to
// a linked list, merge_tracks sorts the list by time, and groom_list copies it into the array,
// dropping what has no effect. groom_list also marks the tone bank entries the song needs, for
// load_missing_instruments to fill afterwards. The reader's state is the single global rs, reset
// for each song, so only one song can be read at a time.
constexpr int32_t TEXT_SHOWN_MAX = 1024;  // longer texts are shown cut and the rest skipped

// Times in the nodes are ticks; groom_list writes sample times only into its own copies. Nodes
// come from safe_malloc and free_list releases them.
struct MidiEventList {
    MidiEvent event;
    MidiEventList *next;
    int32_t track;  // the order among events of one time: later track first
};

struct ReaderState {
    const MidiSource *src;
    MidiEventList *evlist;
    MidiEventList *tail;  // the last node read
    // Counts the head node too, so it starts at 1 and is the exact number of nodes.
    int32_t event_count;
    // The running time in ticks. It is 64 bits wide so that adding a delta can't overflow before
    // the sum is checked against INT32_MAX.
    int64_t at;
    // Running status: the status nibble without its top bit (0 to 7) and the channel, kept for
    // events that leave out their status byte.
    uint8_t laststatus, lastchan;
    // The parameter number last selected on each channel, which a later data entry controller
    // refers to.
    uint8_t rpn_msb[16], rpn_lsb[16];
    // One flag for all channels: whether the latest selector was an NRPN.
    bool nrpn;
};
ReaderState rs;
// One bit per channel: with bit 9 set, groom_list drops channel 9's events. Tempo events are
// exempt, since they store data in the channel field.
uint32_t quietchannels = 0;

// Always false, so a caller can report and fail in one expression.
bool short_data() {
    ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: read_midi_event: %s", current_filename, "unexpected end of file");
    return false;
}

bool skip_failed() {
    ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: skip: %s", current_filename, "unexpected end of file");
    return false;
}

// Succeeds only when all n bytes arrive, and reports nothing itself. A zero count never reaches
// the source.
bool read_bytes(void *buf, int32_t n) {
    if (n == 0) return true;
    return rs.src->read(rs.src->context, static_cast<char *>(buf), n) == n;
}

// Within a track, where running out of bytes is reported.
bool need_bytes(void *buf, int32_t n) { return read_bytes(buf, n) || short_data(); }
bool need_byte(uint8_t *b) { return need_bytes(b, 1); }

// Reads and discards in pieces of up to 1024 bytes, since the source is used only through its read
// call. A count of zero or less does nothing and succeeds.
bool skip_bytes(int64_t n) {
    char buf[1024];
    while (n > 0) {
        int32_t k = n < 1024 ? static_cast<int32_t>(n) : 1024;
        if (!read_bytes(buf, k)) return skip_failed();
        n -= k;
    }
    return true;
}

bool read_be32(uint32_t *v) {
    uint8_t b[4];
    if (!read_bytes(b, 4)) return false;
    *v = be32(b);
    return true;
}

bool read_be16(uint16_t *v) {
    uint8_t b[2];
    if (!read_bytes(b, 2)) return false;
    *v = be16(b);
    return true;
}

// Seven bits a byte, at most four bytes.
bool read_varlen(int32_t *value) {
    // Hands out one byte at a time, with -1 for the end of the data, a value no byte can have.
    auto next = []() -> int {
        uint8_t c;
        return read_bytes(&c, 1) ? c : -1;
    };
    // As an example, the bytes 0x81 0x48 stand for 1 * 128 + 72 = 200.
    switch (decode_varlen(next, value)) {
        case VARLEN_OK: return true;
        case VARLEN_SHORT: return short_data();
        default:
            ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: read_midi_event: %s", current_filename,
                      "variable-length number longer than 4 bytes");
            return false;
    }
}

// rs.tail still names a freed node afterwards; read_midi_source sets it again before the next
// song's tracks are read.
void free_list() {
    for (MidiEventList *p = rs.evlist; p;) {
        MidiEventList *n = p->next;
        free(p);
        p = n;
    }
    rs.evlist = nullptr;
}

// Indexed by type - 1 for types 1 to 7; read_text gives types 8 to 15 a general label.
const char *const text_labels[] = {"Text: ",   "Copyright: ", "Track name: ", "Instrument: ",
                                   "Lyric: ",  "Marker: ",    "Cue point: "};

bool read_text(int type, int32_t len) {
    char text[TEXT_SHOWN_MAX + 1];
    int32_t shown = len < TEXT_SHOWN_MAX ? len : TEXT_SHOWN_MAX;
    if (!need_bytes(text, shown)) return false;
    // The cut part must still be consumed, or its bytes would be taken for the next event.
    if (!skip_bytes(len - shown)) return false;
    for (int32_t i = 0; i < shown; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Control characters and bytes from 0x80 up become dots, so a zero byte inside the text
        // can't end it early either.
        if (c < 0x20 || c >= 0x80) text[i] = '.';
    }
    text[shown] = '\0';
    ctl->cmsg(LCMSG_TEXT, LVERB_VERBOSE, "%s%s", type <= 7 ? text_labels[type - 1] : "Text event: ", text);
    return true;
}

enum ReadResult { READ_EVENT, READ_END_OF_TRACK, READ_FAILED };

// The time stays 0 until read_track fills it in. The channel comes from rs.lastchan, so the status
// byte must have been handled first.
MidiEvent make(uint8_t type, uint8_t a, uint8_t b) {
    return MidiEvent{0, rs.lastchan, type, a, b};
}

// One event into *ev; the events that make nothing are read past here.
ReadResult read_midi_event(MidiEvent *ev) {
    for (;;) {
        int32_t delta;
        if (!read_varlen(&delta)) return READ_FAILED;
        // Added before the event is looked at, so events that are skipped still move the time on
        // for the ones after them.
        rs.at += delta;
        if (rs.at > INT32_MAX) {
            ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Corrupt MIDI file.", current_filename);
            return READ_FAILED;
        }
        uint8_t me;
        if (!need_byte(&me)) return READ_FAILED;
        // System exclusive data carries its own length and is passed over; the running status is
        // left as it was.
        if (me == 0xF0 || me == 0xF7) {
            int32_t len;
            if (!read_varlen(&len) || !skip_bytes(len)) return READ_FAILED;
            continue;
        }
        if (me == 0xFF) {
            uint8_t type;
            int32_t len;
            if (!need_byte(&type)) return READ_FAILED;
            if (!read_varlen(&len)) return READ_FAILED;
            if (type >= 1 && type <= 15) {
                if (!read_text(type, len)) return READ_FAILED;
                continue;
            }
            if (type == 0x2F) return READ_END_OF_TRACK;
            // Three bytes of microseconds per quarter note, highest first, spread over a, b and
            // channel for lack of a wider field. The bytes 07 A1 20 make 7 * 65536 + 161 * 256 +
            // 32 = 500000. A shorter tempo event falls through to the general skip.
            if (type == 0x51 && len >= 3) {
                uint8_t t[3];
                if (!need_bytes(t, 3) || !skip_bytes(len - 3)) return READ_FAILED;
                *ev = MidiEvent{0, t[2], LME_TEMPO, t[0], t[1]};
                return READ_EVENT;
            }
            ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "(Meta event type 0x%02x, length %ld)", type, static_cast<long>(len));
            if (!skip_bytes(len)) return READ_FAILED;
            continue;
        }
        // Without the top bit, the byte just read is already the first data byte and the previous
        // status applies. After 90 3C 64, the bytes 3C 00 are another note-on for key 60.
        uint8_t a = me, b = 0;
        if (me & 0x80) {
            rs.lastchan = me & 0x0F;
            // Keeps the three bits that tell channel messages apart: 0x90 gives 1, a note-on.
            rs.laststatus = (me >> 4) & 0x07;
            if (!need_byte(&a)) return READ_FAILED;
        }
        // Data bytes are held to 0 to 127, which groom_list counts on when it indexes the
        // 128-entry tables with them.
        a &= 0x7F;
        // Called only for the statuses that carry a second data byte; program change and channel
        // pressure have just one.
        auto second = [&]() {
            if (!need_byte(&b)) return false;
            b &= 0x7F;
            return true;
        };
        uint8_t ch = rs.lastchan;
        switch (rs.laststatus) {
            case 0: case 1: case 2:
                if (!second()) return READ_FAILED;
                *ev = make(rs.laststatus == 0 ? LME_NOTEOFF : rs.laststatus == 1 ? LME_NOTEON : LME_KEYPRESSURE,
                           a, b);
                return READ_EVENT;
            case 3: {
                if (!second()) return READ_FAILED;
                switch (a) {
                    case 7: *ev = make(LME_MAINVOLUME, b, 0); return READ_EVENT;
                    case 10: *ev = make(LME_PAN, b, 0); return READ_EVENT;
                    case 11: *ev = make(LME_EXPRESSION, b, 0); return READ_EVENT;
                    case 64: *ev = make(LME_SUSTAIN, b, 0); return READ_EVENT;
                    case 120: *ev = make(LME_ALL_SOUNDS_OFF, b, 0); return READ_EVENT;
                    case 121: *ev = make(LME_RESET_CONTROLLERS, b, 0); return READ_EVENT;
                    case 123: *ev = make(LME_ALL_NOTES_OFF, b, 0); return READ_EVENT;
                    case 0: *ev = make(LME_TONE_BANK, b, 0); return READ_EVENT;
                    // The low half of a bank number is followed only when it is 0, which selects
                    // bank 0. Other values are reported and make no event.
                    case 32:
                        if (b == 0) {
                            *ev = make(LME_TONE_BANK, 0, 0);
                            return READ_EVENT;
                        }
                        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "(Strange: tone bank change 0x20%02x)", b);
                        break;
                    // These four only remember which parameter is selected; the value comes with
                    // controller 6. Selecting an RPN or an NRPN also decides how that value is
                    // read.
                    case 101: rs.nrpn = false; rs.rpn_msb[ch] = b; break;
                    case 100: rs.nrpn = false; rs.rpn_lsb[ch] = b; break;
                    case 99: rs.nrpn = true; rs.rpn_msb[ch] = b; break;
                    case 98: rs.nrpn = true; rs.rpn_lsb[ch] = b; break;
                    case 6:
                        // NRPN values are logged and dropped.
                        if (rs.nrpn) {
                            ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "(Data entry (MSB) for NRPN %02x,%02x: %ld)",
                                      rs.rpn_msb[ch], rs.rpn_lsb[ch], static_cast<long>(b));
                            break;
                        }
                        // Both halves of the selected number in one value. The arrays start
                        // zeroed, so a data entry with no selector before it counts as RPN 0,0,
                        // the pitch bend range.
                        switch ((rs.rpn_msb[ch] << 8) | rs.rpn_lsb[ch]) {
                            case 0x0000: *ev = make(LME_PITCH_SENS, b, 0); return READ_EVENT;
                            // The "no parameter" selection sets the range back to 2, whatever
                            // value was sent.
                            case 0x7F7F: *ev = make(LME_PITCH_SENS, 2, 0); return READ_EVENT;
                            default:
                                ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "(Data entry (MSB) for RPN %02x,%02x: %ld)",
                                          rs.rpn_msb[ch], rs.rpn_lsb[ch], static_cast<long>(b));
                        }
                        break;
                    default:
                        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "(Control %d: %d)", a, b);
                }
                // Nothing to hand out: go on to the next event, with the elapsed time kept in
                // rs.at.
                continue;
            }
            case 4: *ev = make(LME_PROGRAM, a, 0); return READ_EVENT;
            // Channel pressure is dropped; its one data byte has already been read into a.
            case 5: continue;
            case 6:
                if (!second()) return READ_FAILED;
                *ev = make(LME_PITCHWHEEL, a, b);
                return READ_EVENT;
            // Reached for the status bytes 0xF1 to 0xF6 and 0xF8 to 0xFE, after one byte has been
            // read behind them.
            default:
                ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "*** Can't happen: status 0x%02X, channel 0x%02X",
                          rs.laststatus, rs.lastchan);
                continue;
        }
    }
}

// 0, -1 (no track header) or -2 (corrupt).  The nodes go to the end of the
// list in the order read; merge_tracks puts them in time order once all
// are read.
int read_track(int32_t track, bool append) {
    // An appended track starts at the time of the last stored event. For the first track that is
    // the head node, whose time is 0.
    rs.at = append ? rs.tail->event.time : 0;
    char tag[4];
    uint32_t len;
    if (!read_bytes(tag, 4) || !read_be32(&len)) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Can't read track header.", current_filename);
        return -1;
    }
    if (memcmp(tag, "MTrk", 4) != 0) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Corrupt MIDI file.", current_filename);
        return -2;
    }
    for (;;) {
        MidiEvent ev;
        ReadResult r = read_midi_event(&ev);
        if (r == READ_FAILED) return -2;
        if (r == READ_END_OF_TRACK) return 0;
        // The groomed array holds every node and the end marker: a song
        // that needs more is refused as that array would be, but now,
        // before the rest of the file is built into nodes.
        if (!allocation_allowed((static_cast<size_t>(rs.event_count) + 2) * sizeof(MidiEvent))) return -2;
        // Fits, because read_midi_event fails once the time passes INT32_MAX.
        ev.time = static_cast<int32_t>(rs.at);
        auto *node = static_cast<MidiEventList *>(safe_malloc(sizeof(MidiEventList)));
        if (!node) return -2;
        node->event = ev;
        node->next = nullptr;
        node->track = track;
        // The tail is never null, since the head node exists before any track is read; the first
        // event needs no special case.
        rs.tail->next = node;
        rs.tail = node;
        rs.event_count++;
    }
}

// False for two events of one time and track. The merge relies on that to keep them in reading
// order. At equal times, an event of track 2 goes before one of track 0.
bool goes_before(const MidiEventList *a, const MidiEventList *b) {
    return a->event.time < b->event.time || (a->event.time == b->event.time && a->track > b->track);
}

// A stable merge sort of the nodes after the head, by time and, at one
// time, later track first; one track's events keep the order they were
// read in.  Runs of width 1, 2, 4, ... are merged in place.
void merge_tracks() {
    // The head node stays out of the sort and remains first. With no events the list is null, and
    // the first pass ends the work with no merges.
    MidiEventList *list = rs.evlist->next;
    for (size_t width = 1;; width *= 2) {
        // end points at the link to be written next, which may be merged itself, so the first node
        // is attached like the others.
        MidiEventList *merged = nullptr, **end = &merged, *rest = list;
        size_t merges = 0;
        while (rest) {
            merges++;
            MidiEventList *a = rest, *b = rest;
            size_t na = 0;
            // Steps b past the first run, which may be shorter than width at the end of the list.
            // The second run is then counted from there, and after ends up at the start of the
            // next pair.
            while (b && na < width) {
                b = b->next;
                na++;
            }
            size_t nb = 0;
            MidiEventList *after = b;
            while (after && nb < width) {
                after = after->next;
                nb++;
            }
            while (na > 0 || nb > 0) {
                MidiEventList *take;
                // Takes from the second run only when its node is strictly earlier, so ties go to
                // the first run and the sort stays stable.
                if (nb == 0 || (na > 0 && !goes_before(b, a))) {
                    take = a;
                    a = a->next;
                    na--;
                } else {
                    take = b;
                    b = b->next;
                    nb--;
                }
                *end = take;
                end = &take->next;
            }
            rest = after;
        }
        *end = nullptr;
        list = merged;
        // One merge means the pass joined everything into a single run. Five nodes take three
        // passes, with 3, 2 and 1 merges. rs.tail may no longer be the last node now, so no track
        // can be appended after this.
        if (merges <= 1) break;
    }
    rs.evlist->next = list;
}

// Samples per tick as 16.16 fixed point.
int64_t samples_per_tick(int32_t tempo, int32_t divisions) {
    // The tempo is in microseconds per quarter note. With 500000, a rate of 44100 and 120
    // divisions, a tick is 183.75 samples: 183 in the upper part and 49152 in the lower 16 bits.
    double s = static_cast<double>(tempo) * play_mode->rate * (65536.0 / 1000000.0) / divisions;
    // Keeps the value within what an int64_t can hold, so the conversion below is defined.
    if (s > 4e15) s = 4e15;
    int64_t v = static_cast<int64_t>(s);
    ctl->cmsg(LCMSG_INFO, LVERB_DEBUG, "Samples per delta-t: %d (correction %d)", static_cast<int>(v >> 16),
              static_cast<int>(v & 0xFFFF));
    return v;
}

// Returns an array that the caller owns, or null if it can't be allocated. The reported count
// includes the closing LME_EOT event.
MidiEvent *groom_list(int32_t divisions, int32_t *eventsp, int32_t *samplesp) {
    // What each channel has selected at this point of the song. On a drum channel, bank holds the
    // drum set number.
    int32_t bank[16], program[16];
    for (int i = 0; i < 16; i++) {
        bank[i] = 0;
        program[i] = default_program;
    }
    // 500000 microseconds, or 120 beats a minute, is the MIDI default until the first tempo event.
    int64_t spt = samples_per_tick(500000, divisions);
    // One slot per node plus the end marker. Events are only ever dropped, so the array can't run
    // out.
    auto *out = static_cast<MidiEvent *>(safe_malloc((static_cast<size_t>(rs.event_count) + 1) * sizeof(MidiEvent)));
    if (!out) return nullptr;
    MidiEvent *lp = out;
    // correction collects the fractions of a sample that st can't hold, so that rounding doesn't
    // add up over a long song.
    int64_t st = 0, correction = 0;
    int32_t prev = 0;
    // Stays false until the first note-on, which removes the silence before it: everything up to
    // that note gets time 0.
    bool counting_over = false;
    for (MidiEventList *node = rs.evlist; node; node = node->next) {
        MidiEvent &e = node->event;
        ctl->cmsg(LCMSG_INFO, LVERB_DEBUG_SILLY, "%6d: ch %2d: event %d (%d,%d)", e.time, e.channel, e.type, e.a,
                  e.b);
        bool keep = true;
        int ch = e.channel & 0x0F;
        if (e.type == LME_TEMPO) {
            // Puts together the bytes that read_midi_event spread over the fields. The event
            // itself is not copied to the output.
            int32_t tempo = e.channel + e.b * 256 + e.a * 65536;
            spt = samples_per_tick(tempo, divisions);
            keep = false;
        } else if ((quietchannels >> ch) & 1) {
            keep = false;
        } else {
            switch (e.type) {
                case LME_PROGRAM:
                    if (is_drum_channel(ch)) {
                        if (!drumset[e.a]) {
                            ctl->cmsg(LCMSG_WARNING, LVERB_VERBOSE, "Drum set %d is undefined", e.a);
                            // Falls back to set 0, which always exists. Since bank[ch] receives
                            // only numbers checked this way, the lookups at note-on need no null
                            // test.
                            e.a = 0;
                        }
                        // A change to what is already selected is dropped, including a change to
                        // set 0 at the start.
                        if (bank[ch] == e.a) keep = false;
                        else bank[ch] = e.a;
                    } else {
                        // With -1 the default instrument plays on this channel, and the value
                        // stays -1 for the whole song.
                        if (program[ch] == -1 || program[ch] == e.a) keep = false;
                        else program[ch] = e.a;
                    }
                    break;
                case LME_NOTEON:
                    if (is_drum_channel(ch)) {
                        ToneEntry &t = drumset[bank[ch]]->tone[e.a];
                        // Marks the entry for load_missing_instruments. One that is loaded or
                        // already marked is left alone.
                        if (!t.instrument) t.instrument = MAGIC_LOAD_INSTRUMENT;
                    } else if (program[ch] != -1) {
                        ToneEntry &t = tonebank[bank[ch]]->tone[program[ch]];
                        if (!t.instrument) t.instrument = MAGIC_LOAD_INSTRUMENT;
                    }
                    break;
                case LME_TONE_BANK:
                    // Drum channels choose their set by program change, so bank changes there are
                    // dropped.
                    if (is_drum_channel(ch)) {
                        keep = false;
                        break;
                    }
                    if (!tonebank[e.a]) {
                        ctl->cmsg(LCMSG_WARNING, LVERB_VERBOSE, "Tone bank %d is undefined", e.a);
                        e.a = 0;
                    }
                    if (bank[ch] == e.a) keep = false;
                    else bank[ch] = e.a;
                    break;
                default:
                    break;
            }
        }
        int32_t dt = e.time - prev;
        if (dt && counting_over) {
            // Whole samples first, then the fractions. At 183.75 samples a tick, 3 ticks give 549,
            // and 3 * 49152 = 147456 adds 2 more, leaving 16384, a quarter of a sample, for next
            // time.
            int64_t samples = (spt >> 16) * dt;
            correction += (spt & 0xFFFF) * dt;
            if (correction >> 16) {
                samples += correction >> 16;
                correction &= 0xFFFF;
            }
            st += samples;
            // Event times are 32 bits, so a song that runs longer stays at the largest value.
            if (st > INT32_MAX) st = INT32_MAX;
        }
        if (keep) {
            *lp = e;
            lp->time = static_cast<int32_t>(st);
            lp++;
        }
        // Updated for dropped events as well, because the time up to them has already been added.
        prev = e.time;
        // Set after this event's own time was handled, so the first note itself lands on sample 0.
        // A note-on of a silenced channel starts the count too.
        if (e.type == LME_NOTEON) counting_over = true;
    }
    *lp = MidiEvent{static_cast<int32_t>(st), 0, LME_EOT, 0, 0};
    // The end marker carries the final time, and the pointer now stands one past the last event,
    // which gives the count.
    lp++;
    *eventsp = static_cast<int32_t>(lp - out);
    *samplesp = static_cast<int32_t>(st);
    return out;
}
}  // namespace

// src is kept by pointer in rs and must stay valid during the call. On failure the result is null,
// the list is freed, and count and samples are not written.
MidiEvent *read_midi_source(const MidiSource &src, int32_t *count, int32_t *samples) {
    // Clears the running status and the selected parameters, so nothing carries over from the
    // previous song.
    memset(&rs, 0, sizeof rs);
    rs.src = &src;
    char tag[4];
    uint32_t len;
    if (!read_bytes(tag, 4) || !read_be32(&len) || memcmp(tag, "MThd", 4) != 0 || len < 6) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Not a MIDI file!", current_filename);
        return nullptr;
    }
    uint16_t format, tracks, division;
    if (!read_be16(&format) || !read_be16(&tracks) || !read_be16(&division)) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Not a MIDI file!", current_filename);
        return nullptr;
    }
    if (len > 6) {
        ctl->cmsg(LCMSG_WARNING, LVERB_NORMAL, "%s: MIDI file header size %ld bytes", current_filename,
                  static_cast<long>(len));
        // A longer header is accepted, but its extra bytes must be passed over to reach the first
        // track.
        if (!skip_bytes(len - 6)) return nullptr;
    }
    int32_t divisions = division;
    if (division & 0x8000) {
        // SMPTE: a negative frame rate in the high byte, ticks per frame in the low.
        int32_t frames = -static_cast<int8_t>(division >> 8);
        // A division of 0xE728 has -25 in its high byte and 40 in its low one, which gives 25 * 40
        // = 1000.
        divisions = frames * (division & 0xFF);
    }
    if (format > 2) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: Unknown MIDI file format %d", current_filename, format);
        return nullptr;
    }
    ctl->cmsg(LCMSG_INFO, LVERB_VERBOSE, "Format: %d  Tracks: %d  Divisions: %d", format, tracks, divisions);
    // samples_per_tick divides by this value. An SMPTE division with no ticks per frame ends up
    // here as well.
    if (divisions <= 0) {
        ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "%s: MIDI file division %d is not usable", current_filename, divisions);
        return nullptr;
    }
    rs.evlist = static_cast<MidiEventList *>(safe_malloc(sizeof(MidiEventList)));
    if (!rs.evlist) return nullptr;
    // A placeholder at time 0 that gives rs.tail something to point at. It passes through
    // groom_list as an ordinary event of channel 0.
    rs.evlist->event = MidiEvent{0, 0, LME_NONE, 0, 0};
    rs.evlist->next = nullptr;
    rs.evlist->track = 0;
    rs.tail = rs.evlist;
    rs.event_count = 1;
    // Format 0 has a single track, so the header's count is ignored for it.
    int32_t n = format == 0 ? 1 : tracks;
    for (int32_t i = 0; i < n; i++) {
        // Format 2's tracks follow one another: one sequence in time.
        if (read_track(format == 2 ? 0 : i, format == 2) != 0) {
            free_list();
            return nullptr;
        }
    }
    // Needed before grooming, which takes the time between neighbours and follows each channel's
    // selections in playing order.
    merge_tracks();
    MidiEvent *out = groom_list(divisions, count, samples);
    // The array holds copies, so the list can go whether or not grooming succeeded.
    free_list();
    return out;
}

// Works like fread: the result counts whole items, so 10 bytes read with a size of 4 give 2. A
// failed read, or a request too large for mmioRead's 32-bit length, gives 0.
int32_t mmiofread(void *buffer, int32_t size, int32_t count, HMMIO mmio) {
    if (size <= 0 || count <= 0) return 0;
    int64_t want = static_cast<int64_t>(size) * count;
    if (want > INT32_MAX) return 0;
    int32_t got = mmioRead(mmio, static_cast<char *>(buffer), static_cast<int32_t>(want));
    return got < 0 ? 0 : got / size;
}

// The counterpart of skip_bytes for a bare handle, usable without a MidiSource or rs. A count of
// zero or less succeeds at once.
bool mmioskip(HMMIO mmio, int32_t count) {
    char buf[1024];
    while (count > 0) {
        int32_t k = count < 1024 ? count : 1024;
        if (mmioRead(mmio, buf, k) != k) return skip_failed();
        count -= k;
    }
    return true;
}

MidiEvent *read_midi_file(HMMIO mmio, int32_t *count, int32_t *samples) {
    MMMIDIHEADER header;
    int32_t got = 0;
    uint32_t rc = mmioGetHeader(mmio, &header, sizeof header, &got, 0, 0);
    ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "Get Header Error: %ld\n", static_cast<long>(rc));
    // The handle travels as the context pointer and is turned back into a handle inside the
    // callback, which therefore needs no captures.
    MidiSource src{reinterpret_cast<void *>(static_cast<uintptr_t>(mmio)), [](void *c, char *buf, int32_t n) {
                       return mmioRead(static_cast<HMMIO>(reinterpret_cast<uintptr_t>(c)), buf, n);
                   }};
    return read_midi_source(src, count, samples);
}
