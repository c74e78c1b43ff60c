// The Standard MIDI File reader: header, tracks, channel messages, meta
// events and system-exclusive messages, into the reading list.  Every read
// of file data checks for the end of the file; lengths that the file gives
// are read within a bound and the rest skipped, so bad data ends a track
// with a message and never reads past what was read.
#include "player/song/smf_reader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/varlen.h"
#include "support/memory.h"
#include "support/text_code.h"

// Turns a Standard MIDI File into tick-stamped events on the shared reading list and fills
// current_file_info on the way. read_smf_file checks the header, then calls read_smf_track for
// each track, whose loop takes a delta time, then a status or running data byte, and hands
// system-exclusive and meta events to their own readers. Those build events from the bytes and add
// them through readmidi_add_event. State crosses these calls in globals: midi_port_number shifts
// later channels by sixteens, and chorus_status and karaoke_format decide which kind of event a
// text becomes. The header fields must be stored before the tracks are read, because the text code
// looks at smf_format.
int32 opt_trace_text_meta_event = 0;

// Texts longer than this keep their first bytes; the rest is skipped.
constexpr int32 MAX_TEXT_BYTES = 8191;
// Longer system-exclusive messages are skipped after their maker byte.
constexpr int32 MAX_SYSEX_BYTES = 65536;

// Indexed by meta type, 0 to 7. Types 8 to 15 have no entry of their own and use entry 0, so
// callers must check the type before indexing.
static const char *const label[] = {"Text event: ", "Text: ", "Copyright: ", "Track name: ",
                                    "Instrument: ", "Lyric: ", "Marker: ", "Cue point: "};

// Set once per file by read_smf_file, before any track: true only if no karaoke title was stored
// yet, so reading the same file again does not append its "@T" lines a second time.
static bool gather_karaoke_title = false;

// Relies on the caller having cleared errno before the read: a nonzero value then means a read
// error, zero means that the file simply ended.
static void report_short_file(void) {
    if (errno)
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: read_midi_event: %s", current_filename, strerror(errno));
    else
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Warning: %s: Too shorten midi file.", current_filename);
}

// For places that do not clear errno first, where a stale value would otherwise be reported as the
// cause.
static void report_too_short(void) {
    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Warning: %s: Too shorten midi file.", current_filename);
}



// A data byte: top bit cleared; missing at the end of the file it reads 127.
static uint8 data_byte(InputFile *tf) { return static_cast<uint8>(tf_getc(tf) & 0x7f); }

// Clears errno so that report_short_file can tell a read error from a plain end of file. Both
// failures are negative, so callers need only test for a value below zero, and the message has
// already been printed.
int32 getvl(InputFile *tf) {
    int32 l = 0;
    errno = 0;
    switch (decode_varlen([tf] { return tf_getc(tf); }, &l)) {
    case VARLEN_OK: return l;
    case VARLEN_SHORT: report_short_file(); return -1;
    default:
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Illigal Variable-length quantity format.", current_filename);
        return -2;
    }
}

// Looks the controller number up in a table of event types; a zero entry means the controller is
// not supported and nothing is written to ev_ret. Controller 7 gives ME_MAINVOLUME, controller 3
// gives 0. The time field is not touched, so the caller has to set it.
int convert_midi_control_change(int32 chn, int32 type, int32 val, MidiEvent *ev_ret) {
    static const uint8 table[128] = {
        ME_TONE_BANK_MSB, ME_MODULATION_WHEEL, ME_BREATH, 0, ME_FOOT, ME_PORTAMENTO_TIME_MSB,
        ME_DATA_ENTRY_MSB, ME_MAINVOLUME, ME_BALANCE, 0, ME_PAN, ME_EXPRESSION, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        ME_TONE_BANK_LSB, 0, 0, 0, 0, ME_PORTAMENTO_TIME_LSB, ME_DATA_ENTRY_LSB, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        ME_SUSTAIN, ME_PORTAMENTO, ME_SOSTENUTO, ME_SOFT_PEDAL, 0, 0, 0, ME_HARMONIC_CONTENT,
        ME_RELEASE_TIME, ME_ATTACK_TIME, ME_BRIGHTNESS, 0, 0, 0, 0, 0,
        0, 0, 0, 0, ME_PORTAMENTO_CONTROL, 0, 0, 0,
        0, 0, 0, ME_REVERB_EFFECT, ME_TREMOLO_EFFECT, ME_CHORUS_EFFECT, ME_CELESTE_EFFECT, ME_PHASER_EFFECT,
        ME_RPN_INC, ME_RPN_DEC, ME_NRPN_LSB, ME_NRPN_MSB, ME_RPN_LSB, ME_RPN_MSB, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
        ME_ALL_SOUNDS_OFF, ME_RESET_CONTROLLERS, 0, ME_ALL_NOTES_OFF, 0, 0, ME_MONO, ME_POLY,
    };
    if (type < 0 || type > 127 || table[type] == 0) return 0;
    ev_ret->type = table[type];
    ev_ret->channel = static_cast<uint8>(chn);
    // Values outside the 7-bit range are pinned to its ends, so 200 becomes 127 rather than
    // wrapping.
    ev_ret->a = static_cast<uint8>(std::clamp(val, 0, 127));
    ev_ret->b = 0;
    return 1;
}

// Scales 0 to 127 linearly onto 16 bits, rounding down: 64 gives 33025 (0x8101). 127 and above
// take the early return and give exactly 0xffff; negative values count as 0.
uint16 gs_convert_master_vol(int32 vol) {
    if (vol > 126) return 0xffff;
    if (vol < 0) vol = 0;
    return static_cast<uint16>(vol * 65535.0 / 127);
}

// v1 holds the low seven bits and v2 the high seven. The 14-bit value is moved up two bits and the
// gap filled with ones, so full volume reaches 0xffff: 16383 * 4 + 3 = 65535. Zero input therefore
// gives 3, not 0.
uint16 gm_convert_master_vol(int32 v1, int32 v2) {
    return static_cast<uint16>((((v2 & 0x7f) * 128 + (v1 & 0x7f)) * 4 + 3) & 0xffff);
}

// The first maker's own ID stays. Only an empty field or a universal ID (0x7e and up) is replaced,
// so a GM reset ahead of a maker's message does not hide that maker.
static void record_maker_id(uint8 id) {
    if (current_file_info && (current_file_info->maker_id == 0 || current_file_info->maker_id >= 0x7e))
        current_file_info->maker_id = id;
}

// The channel of a GS part nibble.
static uint8 gs_part_channel(int part) {
    // Part 0 is the drum part on channel 9, parts 1 to 9 are channels 0 to 8, and 10 to 15 keep
    // their number. On port 1, part 0 becomes 25 and part 5 becomes 20.
    int ch = part == 0 ? 9 : part <= 9 ? part - 1 : part;
    return static_cast<uint8>(ch + 16 * midi_port_number);
}

// Starts the chorus text once the whole header has arrived, whatever the order of its messages.
// The last byte of the 18-byte block (index 17) and the last byte of each of the eight triples
// after it (20, 23, up to 41) must be nonzero. Once status is set, later calls return at once.
void check_chorus_text_start(void) {
    if (chorus_status.status) return;
    if (chorus_status.text[17] == 0) return;
    for (int i = 0; i < 8; i++)
        if (chorus_status.text[18 + 3 * i + 2] == 0) return;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Chorus text start");
    chorus_status.status = 1;
}

// Tests the length first, so a message shorter than the prefix is refused without reading beyond
// its end.
static bool has_prefix(const uint8 *data, int32 len, std::initializer_list<int> prefix) {
    if (len < static_cast<int32>(prefix.size())) return false;
    int i = 0;
    for (int b : prefix)
        if (data[i++] != b) return false;
    return true;
}

// Dispatches on the three address bytes val[4] to val[6]; the data starts at val[7]. The caller
// must ensure len > 9, since up to val[9] is read without a further check. Returns 1 when ev was
// filled; 0 can also mean that only chorus_status changed. The event's time is left at 0 for the
// caller to set.
static int parse_gs_part_message(uint8 *val, int32 len, MidiEvent *ev) {
    uint8 a4 = val[4], a5 = val[5], a6 = val[6], v = val[7] & 0x7f;
    if (a4 == 0x40 && (a5 & 0xf0) == 0x10) {
        uint8 ch = gs_part_channel(a5 & 15);
        switch (a6) {
            case 0x15: *ev = {0, ME_DRUMPART, ch, v, 0}; return 1;
            case 0x16: *ev = {0, ME_KEYSHIFT, ch, v, 0}; return 1;
            // Pan 0 asks for a random position, so it becomes an event type of its own instead of
            // hard left.
            case 0x1c:
                *ev = v == 0 ? MidiEvent{0, ME_RANDOM_PAN, ch, 0, 0} : MidiEvent{0, ME_PAN, ch, v, 0};
                return 1;
            default: break;
        }
    }
    if (a4 == 0x40 && a5 == 0x00 && a6 == 0x04) {
        // The 16-bit volume is split over the two data bytes, low byte in a and high byte in b: 64
        // gives 0x8101, so a is 0x01 and b is 0x81.
        uint16 mv = gs_convert_master_vol(v);
        *ev = {0, ME_MASTER_VOLUME, 0, static_cast<uint8>(mv & 0xff), static_cast<uint8>(mv >> 8)};
        return 1;
    }
    if (a4 == 0x40 && a5 == 0x01 && a6 >= 0x38 && a6 <= 0x3f) {
        // Each address owns one triple behind the 18-byte block: 0x38 fills 18 to 20 and 0x3f
        // fills 39 to 41.
        int k = 18 + 3 * (a6 - 0x38);
        for (int i = 0; i < 3; i++) chorus_status.text[k + i] = val[7 + i];  // len > 9 holds them
        check_chorus_text_start();
        return 0;
    }
    if (a4 == 0x40 && a5 == 0x01 && a6 >= 0x30 && a6 <= 0x37) {
        check_chorus_text_start();
        return 0;
    }
    if (a4 == 0x40 && a5 == 0x01 && a6 == 0x10) {
        // Eighteen bytes from val[7] end at val[24], so the message needs at least 25 bytes; a
        // shorter one leaves the stored block as it was.
        if (len > 24) memcpy(chorus_status.text, val + 7, 18);
        check_chorus_text_start();
        return 0;
    }
    // The reset value 2 is the number of GS_SYSTEM_MODE; the XG reset further down sends 3 in the
    // same way.
    if ((a4 == 0x40 || a4 == 0x00) && a5 == 0x00 && a6 == 0x7f) {
        *ev = {0, ME_RESET, 0, 2, 0};
        return 1;
    }
    return 0;
}

// Recognizes the messages that yield at most one event. On 1 the event is complete except for its
// time, which the caller sets; on 0 it must not be used. Each branch checks the length before it
// reads beyond the prefix.
int parse_sysex_event(uint8 *val, int32 len, MidiEvent *ev) {
    if (len <= 0) return 0;
    record_maker_id(val[0]);
    if (has_prefix(val, len, {0x41, 0x10, 0x42, 0x12})) return len > 9 ? parse_gs_part_message(val, len, ev) : 0;
    // The display messages end their data before the checksum.
    if (len > 9 && has_prefix(val, len, {0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00})) {
        // Seven bytes of prefix come before the text and two bytes, checksum and 0xF7, follow it.
        // A message of 20 bytes thus holds 11 characters, and len > 9 guarantees at least one.
        std::string text(reinterpret_cast<char *>(val + 7), static_cast<size_t>(len - 2 - 7));
        MidiEvent e;
        if (readmidi_make_string_event(ME_INSERT_TEXT, text.data(), &e, 1) == nullptr) return 0;
        *ev = e;
        return 1;
    }
    if (len > 9 && has_prefix(val, len, {0x41, 0x10, 0x45, 0x12, 0x10, 0x01, 0x00})) {
        // A short bitmap is taken as blank beyond its data.
        uint8 bitmap[64] = {};
        memcpy(bitmap, val + 7, static_cast<size_t>(std::min<int32>(64, len - 2 - 7)));
        MidiEvent e;
        if (readmidi_make_lcd_event(ME_GSLCD, bitmap, &e) == nullptr) return 0;
        *ev = e;
        return 1;
    }
    if (len > 7 && has_prefix(val, len, {0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e})) {
        *ev = {0, ME_RESET, 0, 3, 0};
        return 1;
    }
    if (len > 4 && (val[0] == 0x7e || val[0] == 0x7f) && val[2] == 0x09) {
        bool on = val[3] != 0;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, on ? "SysEx: GM System Enable" : "SysEx: GM System Disable");
        *ev = {0, ME_RESET, 0, static_cast<uint8>(on ? 1 : 0), 0};
        return 1;
    }
    if (len > 5 && (val[0] == 0x7e || val[0] == 0x7f) && val[2] == 0x04 && val[3] == 0x01) {
        uint16 mv = gm_convert_master_vol(val[4], val[5]);
        // Device ID 0x7f addresses all devices and sets the master volume; any other ID is used as
        // a channel number on the current port.
        if (val[1] == 0x7f) {
            *ev = {0, ME_MASTER_VOLUME, 0, static_cast<uint8>(mv & 0xff), static_cast<uint8>(mv >> 8)};
        } else {
            // A channel volume is a 7-bit value.
            uint8 ch = static_cast<uint8>(val[1] | (16 * midi_port_number));
            *ev = {0, ME_MAINVOLUME, ch, static_cast<uint8>(std::min(mv >> 8, 127)), 0};
        }
        return 1;
    }
    return 0;
}

// Handles messages that stand for several events, which it adds to the list itself at tick at. It
// returns how many it added and leaves the event parameter unused. It runs on the same bytes as
// parse_sysex_event.
int parse_sysex_event_multi(uint8 *val, int32 len, MidiEvent *, int32 at) {
    if (len <= 0) return 0;
    record_maker_id(val[0]);
    int num = 0;
    auto add = [&](uint8 type, uint8 ch, uint8 a) {
        MidiEvent e{at, type, ch, a, 0};
        readmidi_add_event(&e);
        num++;
    };
    if (len > 9 && val[0] == 0x43 && val[2] == 0x4c && val[4] == 0x29 && val[5] == 0x08) {
        uint8 ch = val[6];
        // Data starts at index 8, and the last two bytes are left out. A parameter's offset is i -
        // 8; offsets without a case are skipped. Because the walk goes upward, both bank bytes are
        // added before the program that depends on them. A shorter message just sets fewer
        // parameters: at len 20 the walk ends at offset 9, before volume.
        for (int32 i = 8; i < len - 2; i++) {
            uint8 v = val[i] & 0x7f;
            switch (i - 8) {
                case 1: add(ME_TONE_BANK_MSB, ch, v); break;
                case 2: add(ME_TONE_BANK_LSB, ch, v); break;
                case 3: add(ME_PROGRAM, ch, v); break;
                case 8: add(ME_KEYSHIFT, ch, v); break;
                case 11: add(ME_MAINVOLUME, ch, v); break;
                case 14: v == 0 ? add(ME_RANDOM_PAN, ch, 0) : add(ME_PAN, ch, v); break;
                case 18: add(ME_CHORUS_EFFECT, ch, v); break;
                case 19: add(ME_REVERB_EFFECT, ch, v); break;
                default: break;
            }
        }
    }
    // Eleven bytes leave room for exactly two data bytes, val[7] and val[8], before the two
    // closing ones. They are used as bank and program, with the bank events added ahead of the
    // program.
    if (len == 11 && has_prefix(val, len, {0x41, 0x10, 0x42, 0x12, 0x40}) && (val[5] & 0xf0) == 0x10) {
        uint8 ch = gs_part_channel(val[5] & 15);
        add(ME_TONE_BANK_MSB, ch, val[7] & 0x7f);
        add(ME_TONE_BANK_LSB, ch, 1);
        add(ME_PROGRAM, ch, val[8] & 0x7f);
    }
    return num;
}

// Returns 0 to go on and -1 when the file ends inside the message. On success exactly len bytes
// are consumed, whether or not the message was understood, so the track stays in step.
int read_sysex_event(int32 at, int me, int32 len, InputFile *tf) {
    if (len <= 0) return 0;
    // Only messages that start with 0xF0 are interpreted; the 0xF7 form is passed over.
    if (me != 0xf0) return tf_skip_exact(tf, len) ? 0 : -1;
    if (len > MAX_SYSEX_BYTES) {
        // The maker byte counts toward len, which is why only len - 1 bytes remain to be skipped.
        int maker = tf_getc(tf);
        if (maker < 0) return -1;
        record_maker_id(static_cast<uint8>(maker));
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: system exclusive message of %d bytes skipped",
                  current_filename, len);
        return tf_skip_exact(tf, len - 1) ? 0 : -1;
    }
    std::vector<uint8> val(static_cast<size_t>(len));
    if (!tf_read_exact(tf, val.data(), val.size())) return -1;
    MidiEvent ev;
    if (parse_sysex_event(val.data(), len, &ev)) {
        ev.time = at;
        readmidi_add_event(&ev);
    }
    // Called whether or not the single-event parser found something; events it adds go behind that
    // one on the same tick.
    parse_sysex_event_multi(val.data(), len, &ev, at);
    return 0;
}

// Reads a meta text of len bytes, at most MAX_TEXT_BYTES kept; false when
// the file ends inside it.
static bool read_text(InputFile *tf, int32 len, std::string *out) {
    out->assign(static_cast<size_t>(std::min(len, MAX_TEXT_BYTES)), '\0');
    if (!tf_read_exact(tf, out->data(), out->size())) return false;
    if (!tf_skip_exact(tf, len - static_cast<int32>(out->size()))) return false;
    // Cuts the text at its first zero byte, so the string's size agrees with what C string
    // functions will see.
    out->resize(strlen(out->c_str()));
    return true;
}

// Logs the text under its label and, if keep is set, returns a heap copy that the caller must
// free. A null result can mean an empty text, keep unset, or a file that ended early.
static char *dumpstring(int type, int32 len, const char *lbl, int keep, InputFile *tf) {
    if (len <= 0) {
        ctl->cmsg(MSG_TEXT, LEVEL_VERBOSE, "%s", lbl);
        return nullptr;
    }
    std::string raw;
    if (!read_text(tf, len, &raw)) return nullptr;
    // The marker is looked for in the raw bytes, before the character conversion, and only in
    // track 1 of a format 1 file.
    if (type == 1 && current_read_track == 1 && current_file_info && current_file_info->smf_format == 1 &&
        raw.compare(0, 6, "@KMIDI") == 0)
        karaoke_format = 1;
    std::string text = readmidi_convert_text(raw);
    // Label and text together stay within MAX_TEXT_BYTES: with the six characters of "Text: " the
    // text gets 8185. The check comes after the conversion, which may change the length.
    size_t room = MAX_TEXT_BYTES - std::min<size_t>(strlen(lbl), MAX_TEXT_BYTES);
    if (text.size() > room) text.resize(room);
    ctl->cmsg(MSG_TEXT, LEVEL_VERBOSE, "%s%s", lbl, text.c_str());
    return keep ? safe_strdup(text.c_str()) : nullptr;
}

// Tells whether texts describe the whole song: true throughout a format 0 file, but only in the
// first track of format 1, and never in format 2. Without file information the format counts as 0.
static bool in_song_track(void) {
    int f = current_file_info ? current_file_info->smf_format : 0;
    return f == 0 || (f == 1 && current_read_track == 0);
}

static void add_text_event(int type, int64 tick, char *text) {
    MidiEvent ev;
    readmidi_make_string_event(type, text, &ev, 1);
    ev.time = static_cast<int32>(tick);
    readmidi_add_event(&ev);
}

// One text meta event (types 1 to 15); false ends the track.
static bool read_text_meta(InputFile *tf, int type, int32 len, int64 tick) {
    // Lyrics always become events. Plain texts do so only when tracing is on, in karaoke format 2
    // or once the chorus text has started, and markers only in the song track. The rest is logged,
    // or kept as title or opening text.
    bool as_event = type == 5 || (type == 1 && (opt_trace_text_meta_event || karaoke_format == 2 ||
                                                chorus_status.status)) ||
                    (type == 6 && in_song_track());
    if (as_event) {
        std::string raw;
        if (!read_text(tf, len, &raw)) {
            report_too_short();
            return false;
        }
        if (type == 5) {
            add_text_event(ME_LYRIC, tick, raw.data());
        } else if (type == 1) {
            // Karaoke is tested first, so it wins over a started chorus text. An "@T" line adds to
            // the song's title and is still shown as a lyric.
            if (karaoke_format == 2) {
                if (gather_karaoke_title && raw.compare(0, 2, "@T") == 0 && current_file_info)
                    current_file_info->lyric_title = add_karaoke_title(current_file_info->lyric_title, raw.data() + 2);
                add_text_event(ME_KARAOKE_LYRIC, tick, raw.data());
            } else {
                add_text_event(chorus_status.status ? ME_CHORUS_TEXT : ME_TEXT, tick, raw.data());
            }
        } else {
            std::string m = "(" + raw + ")";
            char *fixed = fix_string(m.data());
            // A marker with nothing but blanks inside says nothing.
            if (strcmp(fixed, "()") != 0 && strcmp(fixed, "( )") != 0) add_text_event(ME_MARKER, tick, fixed);
        }
        return true;
    }
    SongFileInfo *info = current_file_info;
    if (type == 3 && in_song_track()) {
        // The title is kept only when info exists and has none yet. A non-null s therefore implies
        // a non-null info, which the next lines rely on.
        char *s = dumpstring(3, len, "Sequence: ", info && info->title == nullptr, tf);
        if (s) {
            info->title = safe_strdup(fix_string(s));
            free(s);
        }
    } else if (type == 1 && in_song_track() && info && info->opening_text == nullptr) {
        char *s = dumpstring(1, len, "Text: ", 1, tf);
        if (s) {
            // The trimmed text is duplicated before s is freed, since fix_string works on the
            // buffer it is given.
            info->opening_text = safe_strdup(fix_string(s));
            free(s);
        }
    } else {
        // A file that ends inside this text still returns true; the next delta time read finds the
        // end and stops the track.
        dumpstring(type, len, type < 8 ? label[type] : label[0], 0, tf);
    }
    return true;
}

// Time signature meta event; false ends the track.
static bool smf_time_signature(int64 tick, InputFile *tf, int32 len) {
    if (len != 4) {
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Invalid time signature");
        return tf_skip_exact(tf, len);
    }
    uint8 v[4];
    if (!tf_read_exact(tf, v, 4)) {
        report_too_short();
        return false;
    }
    int n = v[0], d = v[1], c = v[2], q = v[3];
    if (n == 0 || d > 7) {
        // A denominator of 2 to a power above 7 does not fit the event.
        ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "Invalid time signature");
        return true;
    }
    // The file stores the denominator as a power of two: 6/8 arrives as 6 and 3, and 1 << 3 is 8.
    // The largest accepted power, 7, gives 128, which still fits a byte.
    int den = 1 << d;
    // Four values do not fit one event, so two go out on the same tick: channel 0 marks numerator
    // and denominator, channel 1 marks the clocks and the 32nd notes.
    MidiEvent e1{static_cast<int32>(tick), ME_TIMESIG, 0, static_cast<uint8>(n), static_cast<uint8>(den)};
    MidiEvent e2{static_cast<int32>(tick), ME_TIMESIG, 1, static_cast<uint8>(c), static_cast<uint8>(q)};
    readmidi_add_event(&e1);
    readmidi_add_event(&e2);
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Time signature: %d/%d %d clock %d q.n.", n, den, c, q);
    SongFileInfo *info = current_file_info;
    // -1 means not yet set, so the file information keeps the first signature of the song.
    if (info && info->timesig_num == -1) {
        info->timesig_num = n;
        info->timesig_den = den;
        info->timesig_clocks = c;
        info->timesig_32nds = q;
    }
    return true;
}

// One meta event after its type and length; 1 goes on, 0 ends the track,
// -1 ends it with an error.
static int read_meta_event(InputFile *tf, int type, int32 len, int64 tick) {
    switch (type) {
        case 0x00:
            if (len == 2) {
                uint8 s[2];
                // A short read is not reported here; going on lets the next getvl meet the end of
                // the file and report it.
                if (!tf_read_exact(tf, s, 2)) return 1;
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sequence Number %02x %02x)", s[0], s[1]);
                return 1;
            }
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sequence Number len=%d)", len);
            break;
        case 0x20:
            if (len == 1) {
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(MIDI channel prefix %d)", tf_getc(tf));
                return 1;
            }
            break;
        case 0x21:
            if (len == 1) {
                int p = tf_getc(tf);
                if (p < 0) {
                    report_too_short();
                    return -1;
                }
                // Affects the channel numbers computed from here on. Running status keeps its
                // earlier channel until a new status byte comes, because the port is added only
                // then.
                midi_port_number = p & 15;
                ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(MIDI port number %d)", midi_port_number);
                return 1;
            }
            break;
        case 0x2f:
            tf_skip_exact(tf, len);
            return 0;
        case 0x51: {
            // The tempo takes its three bytes; any other length is read whole.
            uint8 t[3];
            if (len < 3) {
                ctl->cmsg(MSG_WARNING, LEVEL_VERBOSE, "%s: Invalid tempo meta event (length %d)", current_filename, len);
                break;
            }
            if (!tf_read_exact(tf, t, 3) || !tf_skip_exact(tf, len - 3)) {
                report_too_short();
                return -1;
            }
            // The three tempo bytes, highest first, are spread over a, b and channel. 500000
            // microseconds is 0x07a120, giving a = 0x07, b = 0xa1 and channel = 0x20; whoever
            // reads the event must join them in that order.
            MidiEvent ev{static_cast<int32>(tick), ME_TEMPO, t[2], t[0], t[1]};
            readmidi_add_event(&ev);
            return 1;
        }
        case 0x54: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(SMPTE Offset meta event)"); break;
        case 0x58: return smf_time_signature(tick, tf, len) ? 1 : -1;
        case 0x59: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Key Signature meta event)"); break;
        case 0x7f: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sequencer-Specific meta event, length %ld)", static_cast<long>(len)); break;
        default:
            if (type >= 0x01 && type <= 0x0f) return read_text_meta(tf, type, len, tick) ? 1 : -1;
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Meta event type 0x%02x, length %ld)", type, static_cast<long>(len));
            break;
    }
    // Shared end of the types that are only logged or had an unexpected length: their data is
    // skipped so that the next read starts at a delta time.
    tf_skip_exact(tf, len);
    return 1;
}

// These messages are only logged; they add nothing to the event list.
static void system_message(InputFile *tf, int chan_nibble) {
    switch (chan_nibble) {
        case 2:
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys Com Song Position Pntr)");
            data_byte(tf);
            data_byte(tf);
            break;
        case 3:
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys Com Song Select(Song #))");
            data_byte(tf);
            break;
        case 6: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys Com tune request)"); break;
        case 8: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys real time timing clock)"); break;
        case 10: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys real time start)"); break;
        case 11: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys real time continue)"); break;
        case 12: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys real time stop)"); break;
        case 14: ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Sys real time active sensing)"); break;
        default:
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "*** Can't happen: status 0x%02X channel 0x%02X", 7, chan_nibble);
            break;
    }
}

// Reads one track chunk, header included, until its end-of-track event or an error. The chunk
// length is read but not used, so only the events decide where the track ends.
int32 read_smf_track(InputFile *tf, int32 trackno, int32 rewind) {
    int64 tick = readmidi_set_track(trackno, rewind);
    char tag[4];
    uint8 lenbuf[4];
    if (!tf_read_exact(tf, tag, 4) || !tf_read_exact(tf, lenbuf, 4)) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Can't read track header.", current_filename);
        return -1;
    }
    if (memcmp(tag, "MTrk", 4) != 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Corrupt MIDI file.", current_filename);
        return -2;
    }
    int lastkind = 0, lastchan = 0, nibble = 0;
    for (;;) {
        if (readmidi_error_flag) return -1;
        int32 delta = getvl(tf);
        if (delta < 0) return -1;
        // The sum is kept in 64 bits, so it cannot overflow before the test below; events store
        // the tick in 32 bits.
        tick += delta;
        if (tick > INT32_MAX) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Overflow the sample counter");
            return -1;
        }
        errno = 0;
        int me = tf_getc(tf);
        if (me < 0) {
            report_short_file();
            return -1;
        }
        if (me == 0xf0 || me == 0xf7) {
            int32 len = getvl(tf);
            if (len < 0 || read_sysex_event(static_cast<int32>(tick), me, len, tf)) return -1;
            continue;
        }
        if (me == 0xff) {
            errno = 0;
            int type = tf_getc(tf);
            if (type < 0) {
                report_short_file();
                return -1;
            }
            int32 len = getvl(tf);
            if (len < 0) return -1;
            // 0 is the normal end of track and -1 an error, so both can be returned as they are; 1
            // goes on.
            int r = read_meta_event(tf, type, len, tick);
            if (r <= 0) return r;
            continue;
        }
        uint8 a;
        if (me & 0x80) {
            // Splits the status byte and remembers it for running status. With port 1, status 0x93
            // gives kind 1 (note on), nibble 3 and channel 19.
            lastkind = (me >> 4) & 7;
            nibble = me & 15;
            lastchan = nibble + 16 * midi_port_number;
            a = data_byte(tf);
        } else {
            // Running status: the byte just read is already the first data byte and belongs to the
            // last status.
            a = static_cast<uint8>(me);
        }
        MidiEvent ev{static_cast<int32>(tick), 0, static_cast<uint8>(lastchan), a, 0};
        switch (lastkind) {
            case 0: ev.type = ME_NOTEOFF; ev.b = data_byte(tf); break;
            case 1:
                ev.b = data_byte(tf);
                // A note on with velocity 0 is by MIDI convention a note off.
                ev.type = ev.b ? ME_NOTEON : ME_NOTEOFF;
                break;
            case 2: ev.type = ME_KEYPRESSURE; ev.b = data_byte(tf); break;
            case 3: {
                int v = tf_getc(tf);
                // The value byte missing at the end of the file counts as 127, as in data_byte.
                // The call handles the adding, so continue bypasses the common add below.
                readmidi_add_ctl_event(ev.time, lastchan, a, v < 0 ? 127 : v);
                continue;
            }
            case 4: ev.type = ME_PROGRAM; break;
            case 5: ev.type = ME_CHANNEL_PRESSURE; break;
            case 6: ev.type = ME_PITCHWHEEL; ev.b = data_byte(tf); break;
            default: system_message(tf, nibble); continue;
        }
        readmidi_add_event(&ev);
    }
}

// The caller has consumed "MThd" and must have set current_file_info, which is used here without a
// null test.
int32 read_smf_file(InputFile *tf) {
    SongFileInfo *info = current_file_info;
    if (info->song_type == 0) info->song_type = SONG_SMF;
    gather_karaoke_title = info->lyric_title == nullptr;
    uint8 h[10];
    errno = 0;
    if (!tf_read_exact(tf, h, 4)) {
        if (errno)
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", current_filename, strerror(errno));
        else
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: Not a MIDI file!", current_filename);
        return 1;
    }
    uint32 len = be32(h);
    if (!tf_read_exact(tf, h + 4, 6)) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: Not a MIDI file!", current_filename);
        return 1;
    }
    uint16 format = be16(h + 4);
    uint16 tracks = be16(h + 6);
    int32 divisions = be16(h + 8);
    // The high byte is the negative frame rate. 0xe7 is -25 as a signed byte, so with 40 ticks per
    // frame the result is 25 * 40 = 1000.
    if (divisions & 0x8000)  // SMPTE: frames per second x ticks per frame
        divisions = -static_cast<int8>(h[8]) * h[9];
    if (len > 6) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: MIDI file header size %ld bytes", current_filename,
                  static_cast<long>(len));
        // Newer headers may be longer; the surplus is skipped so that the first track header is
        // read from the right place.
        tf_skip_exact(tf, len - 6);
    }
    if (format > 2) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Unknown MIDI file format %d", current_filename, format);
        return 1;
    }
    // Tested after the SMPTE conversion, since zero ticks per frame also gives 0 there.
    if (divisions == 0) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: Invalid MIDI file division 0", current_filename);
        return 1;
    }
    ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "Format: %d  Tracks: %d  Divisions: %d", format, tracks, divisions);
    // Stored only after all header checks passed, so a refused file leaves these fields alone.
    info->smf_format = static_cast<int16>(format);
    info->track_count = static_cast<int16>(tracks);
    info->ticks_per_quarter = divisions;
    long pos = tf_tell(tf);
    // The field has 16 bits; a position that is unknown or too large is stored as -1.
    info->header_end = static_cast<int16>(pos >= 0 && pos <= INT16_MAX ? pos : -1);
    if (format == 0) {
        read_smf_track(tf, 0, 1);
    } else {
        // Format 1 tracks play together and are read with rewind set; format 2 tracks are read
        // without it. The first failing track ends the loop, but what was read so far stays and
        // the result is still 0.
        for (int i = 0; i < tracks; i++)
            if (read_smf_track(tf, i, format == 1) != 0) break;
    }
    return 0;
}
