// The reading list every song reader fills, the song's string store and the
// per-file records kept for the whole run, with the two file probes.
//
// The list keeps its events in the order a sorted insertion would give
// (by time; equal times in the order added, the head first), but holds them
// in one vector and sorts it stably only when someone needs the order: a
// format-1 file of many tracks then costs n log n, not tracks x events.
#include "player/song/event_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player/song/mod_reader.h"
#include "player/song/smf_reader.h"
#include "player/common/engine_options.h"
#include "streams/deflate.h"
#include "streams/inflate.h"
#include "support/memb.h"
#include "support/memory.h"
#include "support/string_table.h"
#include "support/text_code.h"

// Keeps three stores in file-level state: the event list being read, the texts its events refer
// to, and a linked chain of records, one per path. A reader starts with readmidi_read_init, adds
// events and texts in whatever time order suits it, and the consumer then asks for the sorted
// array and the string table. Events carry texts as 16-bit ids, which event2string resolves once
// the table is built. The records outlive the songs, and the probes write what they find into them
// so that a later call can answer without opening the file.
SongFileInfo *current_file_info = nullptr;
int32 readmidi_error_flag = 0;
int32 readmidi_wrd_mode = 0;
int32 current_read_track = 0;
int32 karaoke_format = 0;
ChorusStatus chorus_status;
int32 midi_port_number = 0;
char **string_event_table = nullptr;
int32 string_event_table_size = 0;

static SongFileInfo *midi_file_info = nullptr;

// Reading list state.
static std::vector<MidiEvent> events;  // element 0 is the head
// Kept apart from the vector so that a freed list refuses additions until readmidi_read_init
// starts a new one.
static bool list_exists = false;
static bool list_sorted = true;
static int32 last_time = 0;  // latest time added so far
static StringTable string_store;
static bool string_store_ready = false;

// The limit counts the head event as well.
constexpr int32 MAX_MIDI_EVENT = 524287;
constexpr uint32 MAX_STRING_ENTRIES = 32766;

static void ensure_string_store(void) {
    if (!string_store_ready) {
        init_string_table(&string_store);
        string_store_ready = true;
    }
}

// The texts are released through entry 0, so that pointer must stay as make_string_array returned
// it.
static void free_string_event_table(void) {
    if (string_event_table) {
        free(string_event_table[0]);
        free(string_event_table);
    }
    string_event_table = nullptr;
    string_event_table_size = 0;
}

// Drops what the previous song left and starts a list holding just a head event of type ME_NONE.
// An existing list is therefore never empty, which code that reads its last element relies on.
void readmidi_read_init(void) {
    events.clear();
    events.push_back(MidiEvent{0, ME_NONE, 0, 0, 0});
    list_exists = true;
    list_sorted = true;
    last_time = 0;
    readmidi_error_flag = 0;
    free_string_event_table();
    ensure_string_store();
    delete_string_table(&string_store);
    karaoke_format = 0;
    readmidi_wrd_mode = 0;
}

void free_midi_list(void) {
    if (!list_exists) return;
    // Swapping with an empty vector gives the memory back, which clear would not promise. Pointers
    // from readmidi_event_array become invalid here.
    std::vector<MidiEvent>().swap(events);
    list_exists = false;
}

void readmidi_free_strings(void) {
    free_string_event_table();
    ensure_string_store();
    delete_string_table(&string_store);
}

// Turns the stored texts into an array indexed by id. With no texts the table stays as it was,
// which is null after readmidi_read_init.
void readmidi_make_string_table(void) {
    ensure_string_store();
    if (string_store.nstring == 0) return;
    // Read before the conversion, so the size does not depend on what make_string_array leaves in
    // the store.
    uint32 n = string_store.nstring;
    string_event_table = make_string_array(&string_store);
    string_event_table_size = string_event_table ? static_cast<int32>(n) : 0;
}

static void sort_events(void) {
    if (list_sorted) return;
    // The head is left out of the sort so it stays first even if an event has a negative time.
    // Stability matters: a note-off and a note-on at tick 480 must keep the order in which they
    // were added.
    std::stable_sort(events.begin() + 1, events.end(),
                     [](const MidiEvent &x, const MidiEvent &y) { return x.time < y.time; });
    list_sorted = true;
}

// Sorts if needed and hands out the vector's own storage, so callers may edit events in place. The
// pointer holds until the next addition, sort or free; the count includes the head.
MidiEvent *readmidi_event_array(int32 *count) {
    if (!list_exists) {
        *count = 0;
        return nullptr;
    }
    sort_events();
    *count = static_cast<int32>(events.size());
    return events.data();
}

int32 readmidi_event_count(void) { return list_exists ? static_cast<int32>(events.size()) : 0; }

// Resets the per-track state and returns the tick at which the track begins: 0 for tracks that run
// side by side, or the latest time so far when one follows another.
int32 readmidi_set_track(int32 trackno, int32 rewind) {
    current_read_track = trackno;
    memset(&chorus_status, 0, sizeof chorus_status);
    // The karaoke state moves from 1 to 2 at track 2 and from 2 to 3 at track 3, so it advances
    // only if the tracks are visited in that order.
    if (karaoke_format == 1 && trackno == 2)
        karaoke_format = 2;
    else if (karaoke_format == 2 && trackno == 3)
        karaoke_format = 3;
    midi_port_number = 0;
    if (!list_exists) return 0;
    return rewind ? 0 : last_time;
}

void readmidi_add_event(MidiEvent *newev) {
    if (!list_exists) return;
    if (static_cast<int32>(events.size()) >= MAX_MIDI_EVENT) {
        // The message appears once; later events are refused silently and the flag tells the
        // reader to stop.
        if (!readmidi_error_flag) {
            readmidi_error_flag = 1;
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Maxmum number of events is exceeded");
        }
        return;
    }
    // The head stays first whatever the time, as a list walk starts after it.
    if (events.size() > 1 && newev->time < events.back().time) list_sorted = false;
    // The first event after the head sets the time outright. Later ones can only raise it, because
    // tracks are added one after another and each may start again at 0.
    last_time = events.size() == 1 ? newev->time : std::max(last_time, newev->time);
    events.push_back(*newev);
}

// Controllers that have no event of their own are logged and otherwise ignored.
void readmidi_add_ctl_event(int32 at, int32 ch, int32 control, int32 val) {
    MidiEvent ev;
    if (convert_midi_control_change(ch, control, val, &ev)) {
        ev.time = at;
        readmidi_add_event(&ev);
    } else {
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "(Control ch=%d %d: %d)", ch, control, val);
    }
}

// Stores text (already in its final form) under type; fills ev.
static char *store_string_event(int32 type, const char *text, size_t len, MidiEvent *ev) {
    ensure_string_store();
    // Entry 0 is taken by an empty text, so real texts start at id 1 and id 0 can mean no text.
    if (string_store.nstring == 0) put_string_table(&string_store, "", 0);
    *ev = MidiEvent{0, static_cast<uint8>(type), 0, 0, 0};
    // When the store is full the event has already been filled with id 0, so it remains valid and
    // shows an empty text.
    if (string_store.nstring >= MAX_STRING_ENTRIES) return nullptr;
    uint32 id = string_store.nstring;
    // Each entry begins with one byte for the event type, with the text behind it. Readers of the
    // entry must step over that byte.
    std::string entry(1, '\0');
    entry.append(text, len);
    StringTableEntry *e = put_string_table(&string_store, entry.data(), static_cast<int>(entry.size()));
    e->string[0] = static_cast<char>(type);
    // The id is split over the two data bytes: id 300 becomes a = 44 and b = 1. Time and channel
    // stay 0 for the caller to set.
    ev->a = static_cast<uint8>(id & 0xff);
    ev->b = static_cast<uint8>(id >> 8);
    return e->string;
}

// With cnv zero the bytes are stored as they come; otherwise they pass through code_convert first.
// Returns the stored entry, type byte included, or null when the store is full.
char *readmidi_make_string_event(int32 type, char *string, MidiEvent *ev, int32 cnv) {
    size_t len = strlen(string);
    if (!cnv) return store_string_event(type, string, len, ev);
    // Conversion can lengthen a text, so the buffer allows six bytes for each input byte plus the
    // terminator.
    std::vector<char> buf(6 * len + 1);
    code_convert(string, buf.data(), static_cast<int>(buf.size()), nullptr, nullptr);
    return store_string_event(type, buf.data(), strlen(buf.data()), ev);
}

// Stores exactly 64 data bytes as 128 hexadecimal digits, high half first, so 0x3C becomes "3C".
// The digits have no terminator; the length is passed along instead.
char *readmidi_make_lcd_event(int32 type, uint8 *data, MidiEvent *ev) {
    static const char hex[] = "0123456789ABCDEF";
    char digits[128];
    for (int i = 0; i < 64; i++) {
        digits[2 * i] = hex[data[i] >> 4];
        digits[2 * i + 1] = hex[data[i] & 15];
    }
    return store_string_event(type, digits, sizeof digits, ev);
}

// Lists the changes of time signature in time order, at most maxlen of them, and returns how many
// were written. With 3 and 4 at tick 0, the same again at 960 and 6 and 8 at 1920, two entries
// come out.
int32 dump_current_timesig(MidiEvent *codes, int32 maxlen) {
    if (maxlen <= 0 || !list_exists) return 0;
    sort_events();
    int32 n = 0;
    for (size_t i = 0; i < events.size(); i++) {
        const MidiEvent &e = events[i];
        if (e.type != ME_TIMESIG || e.channel != 0) continue;
        // A song whose first signature comes later than tick 0 is given 4/4 for the stretch before
        // it.
        if (n == 0 && e.time > 0) {
            codes[n++] = MidiEvent{0, ME_TIMESIG, 0, 4, 4};
            if (n == maxlen) break;
        }
        if (n > 0 && codes[n - 1].a == e.a && codes[n - 1].b == e.b) continue;
        // Of several signatures at one tick the last one wins, so it overwrites the entry instead
        // of adding one.
        if (n > 0 && codes[n - 1].time == e.time)
            codes[n - 1] = e;
        else
            codes[n++] = e;
        if (n == maxlen) break;
    }
    return n;
}

// Returns an empty text for id 0 and null for an id outside the table. Other results start with
// the type byte and belong to the table; callers must not free them.
char *event2string(int32 id) {
    if (id == 0) return const_cast<char *>("");
    if (string_event_table == nullptr || id < 0 || id >= string_event_table_size) return nullptr;
    return string_event_table[id];
}

const char *event_name(int32 type) {
    // Indexed by the event type, so the order must follow the event type values exactly. Types
    // beyond the run are tested by name below.
    static const char *const names[] = {
        "ME_NONE", "ME_NOTEOFF", "ME_NOTEON", "ME_KEYPRESSURE", "ME_PROGRAM",
        "ME_CHANNEL_PRESSURE", "ME_PITCHWHEEL", "ME_TONE_BANK_MSB", "ME_TONE_BANK_LSB",
        "ME_MODULATION_WHEEL", "ME_BREATH", "ME_FOOT", "ME_MAINVOLUME", "ME_BALANCE", "ME_PAN",
        "ME_EXPRESSION", "ME_SUSTAIN", "ME_PORTAMENTO_TIME_MSB", "ME_PORTAMENTO_TIME_LSB",
        "ME_PORTAMENTO", "ME_PORTAMENTO_CONTROL", "ME_DATA_ENTRY_MSB", "ME_DATA_ENTRY_LSB",
        "ME_SOSTENUTO", "ME_SOFT_PEDAL", "ME_HARMONIC_CONTENT", "ME_RELEASE_TIME",
        "ME_ATTACK_TIME", "ME_BRIGHTNESS", "ME_REVERB_EFFECT", "ME_TREMOLO_EFFECT",
        "ME_CHORUS_EFFECT", "ME_CELESTE_EFFECT", "ME_PHASER_EFFECT", "ME_RPN_INC", "ME_RPN_DEC",
        "ME_NRPN_LSB", "ME_NRPN_MSB", "ME_RPN_LSB", "ME_RPN_MSB", "ME_ALL_SOUNDS_OFF",
        "ME_RESET_CONTROLLERS", "ME_ALL_NOTES_OFF", "ME_MONO", "ME_POLY", "ME_RANDOM_PAN",
        "ME_SET_PATCH", "ME_DRUMPART", "ME_KEYSHIFT", "ME_TEMPO", "ME_CHORUS_TEXT", "ME_LYRIC",
        "ME_GSLCD", "ME_MARKER", "ME_INSERT_TEXT", "ME_TEXT", "ME_KARAOKE_LYRIC",
        "ME_MASTER_VOLUME", "ME_RESET", "ME_NOTE_STEP", "ME_PATCH_OFFS", "ME_TIMESIG", "ME_WRD",
        "ME_SHERRY", "ME_BARMARKER", "ME_STEP",
    };
    if (type >= 0 && type < static_cast<int32>(sizeof names / sizeof names[0])) return names[type];
    if (type == ME_LAST) return "ME_LAST";
    if (type == ME_EOT) return "ME_EOT";
    return "Unknown";
}

// ---- file records ----

SongFileInfo *new_midi_file_info(char *filename) {
    auto *p = static_cast<SongFileInfo *>(safe_malloc(sizeof(SongFileInfo)));
    memset(p, 0, sizeof *p);
    p->path = filename ? safe_strdup(filename) : nullptr;
    p->header_end = p->smf_format = p->track_count = -1;
    p->ticks_per_quarter = p->timesig_num = p->timesig_den = -1;
    p->drum_channels = default_drumchannels;
    p->drum_mask = default_drumchannel_mask;
    p->total_samples = p->highest_channel = -1;
    p->next = midi_file_info;
    midi_file_info = p;
    return p;
}

SongFileInfo *get_midi_file_info(char *filename, int32 newp) {
    if (filename == nullptr) return nullptr;
    // Paths are compared after the home directory is expanded, so both spellings of one file lead
    // to the same record.
    char *name = url_expand_home_dir(filename);
    for (SongFileInfo *p = midi_file_info; p; p = p->next)
        if (p->path && strcmp(p->path, name) == 0) return p;
    return newp ? new_midi_file_info(name) : nullptr;
}

void free_all_midi_file_info(void) {
    while (midi_file_info) {
        SongFileInfo *p = midi_file_info;
        midi_file_info = p->next;
        free(p->path);
        free(p->title);
        free(p->lyric_title);
        free(p->opening_text);
        free(p->cache_data);
        free(p);
    }
    // It may point into the chain just freed, so it is cleared as well.
    current_file_info = nullptr;
}

// Reads from the copy in the file's record when there is one, so a song fetched once need not be
// fetched again; otherwise the file is opened in the usual way.
InputFile *open_midi_file(char *name, int32 decompress, int32 noise_mode) {
    SongFileInfo *info = get_midi_file_info(name, 0);
    if (info == nullptr || info->cache_data == nullptr) return open_file(name, decompress, noise_mode);
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(info->cache_data), info->cache_size, noise_mode);
    if (tf == nullptr) return nullptr;
    if (info->cache_deflated) {
        // A compressed copy is read through an inflating stream laid over the memory one.
        // cache_size is the compressed size here.
        UrlStream *u = url_inflate_open(tf->url, info->cache_size, 1);
        if (u == nullptr) {
            close_file(tf);
            return nullptr;
        }
        tf->url = u;
    }
    return tf;
}

// A null input name means the current song, and with no current song there is nothing to do and
// the result is 0. Returns -1 if either file cannot be opened.
int32 midi_file_save_as(char *in_name, char *out_name) {
    if (in_name == nullptr) {
        if (current_file_info == nullptr) return 0;
        in_name = current_file_info->path;
    }
    // Copied into a string because open_midi_file expands a name too before this one is used
    // again.
    std::string out = url_expand_home_dir(out_name);
    ctl->cmsg(MSG_INFO, LEVEL_NORMAL, "Save as %s...", out.c_str());
    errno = 0;
    InputFile *tf = open_midi_file(in_name, 1, 0);
    // The output is created only after the input has opened, so a missing source does not leave an
    // empty file behind or wipe an old one.
    FILE *fp = tf ? fopen(out.c_str(), "wb") : nullptr;
    if (fp == nullptr) {
        if (errno)
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: %s", out.c_str(), strerror(errno));
        else
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Can't save file");
        if (tf) close_file(tf);
        return -1;
    }
    char buf[5120];
    long n;
    while ((n = tf_read(buf, 1, sizeof buf, tf)) > 0) fwrite(buf, 1, static_cast<size_t>(n), fp);
    ctl->cmsg(MSG_INFO, LEVEL_NORMAL, "Save as %s...Done", out.c_str());
    fclose(fp);
    close_file(tf);
    return 0;
}

// Lets the compressor pull its input straight from the stream handed over as user_val.
static long deflate_url_reader(char *buf, long size, void *user_val) {
    return url_nread(static_cast<UrlStream *>(user_val), buf, size);
}

// Compresses what is left of the stream into the record, replacing an older copy. The result's
// size is unknown in advance, so it is gathered in a chain of blocks and then copied into a single
// one. The stream is left for the caller to close.
void url_make_file_data(UrlStream *url, SongFileInfo *info) {
    DeflateHandler h = open_deflate_handler(deflate_url_reader, url, 6);
    if (h == nullptr) return;
    MemChainBuffer b;
    init_memb(&b);
    char buf[5120];
    long n;
    while ((n = zip_deflate(h, buf, sizeof buf)) > 0) push_memb(&b, buf, n);
    close_deflate_handler(h);
    free(info->cache_data);
    info->cache_deflated = 1;
    info->cache_size = static_cast<int32>(b.total_size);
    // At least one byte is asked for, since a non-null cache_data is what marks the record as
    // cached.
    info->cache_data = static_cast<uint8 *>(safe_large_malloc(b.total_size > 0 ? b.total_size : 1));
    rewind_memb(&b);
    read_memb(&b, reinterpret_cast<char *>(info->cache_data), b.total_size);
    delete_memb(&b);
}

int check_need_cache(UrlStream *url, char *name) {
    int t = url_check_type(name);
    return (t == 3 || t == 4 || t == 5) && url->type != URL_arc_t;
}

// ---- texts ----

char *fix_string(char *s) {
    if (s == nullptr) return nullptr;
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
    char *w = s;
    bool blank = false;
    for (char *r = s; *r; r++) {
        char c = *r;
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        if (c == ' ') {
            if (blank) continue;
            blank = true;
        } else {
            blank = false;
        }
        *w++ = c;
    }
    // Runs are already collapsed, so at most one space can be left at the end.
    if (w > s && w[-1] == ' ') w--;
    *w = '\0';
    return s;
}

// Takes over title and returns its replacement, so the caller must store the result. An empty line
// returns title unchanged; a null title starts a new one.
char *add_karaoke_title(char *title, char *line) {
    if (title == nullptr) return safe_strdup(line);
    if (*line == '\0') return title;
    // The joined text is built before title is freed, as it is made from it.
    std::string s = std::string(title) + " " + line;
    free(title);
    return safe_strdup(s.c_str());
}

// Works on a copy because the converter wants a writable pointer. The result ends at the first NUL
// the converter writes.
std::string readmidi_convert_text(const std::string &raw) {
    std::vector<char> buf(6 * raw.size() + 1);
    std::string in = raw;
    code_convert(in.data(), buf.data(), static_cast<int>(buf.size()), nullptr, nullptr);
    return buf.data();
}

char *get_midi_title1(SongFileInfo *info) {
    // Seen as unsigned, -1 becomes 65535, so this one test turns away both unknown files and
    // format 2.
    if (static_cast<uint16>(info->smf_format) > 1) return nullptr;
    // The first one present is used, even if it turns out blank; then the answer is null. The text
    // belongs to the record.
    char *t = info->title ? info->title : info->lyric_title ? info->lyric_title : info->opening_text;
    if (t == nullptr) return nullptr;
    for (const char *p = t; *p; p++)
        if (*p != ' ') return t;
    return nullptr;
}

// ---- probes ----

// Reads the first four bytes, past a 128-byte MacBinary prefix.
static bool read_magic(InputFile *tf, char magic[4]) {
    if (!tf_read_exact(tf, magic, 4)) return false;
    if (magic[0] == 0) {
        // The four bytes already read and these 124 make up the prefix.
        skip(tf, 124);
        if (!tf_read_exact(tf, magic, 4)) return false;
    }
    return true;
}

// Reads up to four bytes, highest first: 00 00 01 E0 gives 480. ok is cleared on failure and never
// set, so callers can make several reads and test it once.
static int32 read_be(InputFile *tf, int n, bool *ok) {
    uint8 b[4];
    if (!tf_read_exact(tf, b, n)) {
        *ok = false;
        return 0;
    }
    uint32 v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | b[i];
    return static_cast<int32>(v);
}

// Returns the file's format, or -1 if it is not recognised. The record is created before the file
// is opened, so a failure is remembered too and the next call returns -1 without trying again.
int32 check_midi_file(char *filename) {
    if (filename == nullptr) {
        if (current_file_info == nullptr) return -1;
        filename = current_file_info->path;
    }
    SongFileInfo *p = get_midi_file_info(filename, 0);
    if (p) return p->smf_format;
    p = get_midi_file_info(filename, 1);
    // Modules are recognised by name alone and count as format 0.
    if (get_module_type(filename) > 0) {
        p->smf_format = 0;
        return 0;
    }
    InputFile *tf = open_file(filename, 1, 0);
    if (tf == nullptr) return -1;
    int32 result = -1;
    char magic[4];
    if (read_magic(tf, magic)) {
        if (memcmp(magic, "RCM-", 4) == 0 || memcmp(magic, "COME", 4) == 0 || memcmp(magic, "M1", 2) == 0) {
            p->smf_format = result = 1;
        } else if (memcmp(magic, "MThd", 4) == 0) {
            bool ok = true;
            int32 len = read_be(tf, 4, &ok);
            int32 format = read_be(tf, 2, &ok);
            if (ok && format <= 2) {
                // The header length includes the two format bytes just read; skipping the rest
                // brings the position to the first track.
                if (len > 2) skip(tf, len - 2);
                p->smf_format = static_cast<int16>(result = format);
                long pos = tf_tell(tf);
                // The field is 16 bits wide, so a position that does not fit is stored as not
                // known.
                p->header_end = static_cast<int16>(pos >= 0 && pos <= 32767 ? pos : -1);
            }
        }
    }
    close_file(tf);
    return result;
}

// Variable-length number for the scan; -1 at the end or when malformed.
static int32 scan_vl(InputFile *tf) {
    // Seven bits per byte, highest first, with the top bit meaning more follow: 0x81 0x48 gives
    // 128 + 72 = 200. Four bytes reach 0x0FFFFFFF at most, so -1 cannot be a real value.
    int32 v = 0;
    for (int i = 0; i < 4; i++) {
        int c = tf_getc(tf);
        if (c < 0) return -1;
        v = v << 7 | (c & 0x7f);
        if (!(c & 0x80)) return v;
    }
    return -1;
}

// Scans the first tracks for the title, opening text, karaoke title and
// maker; false when the scan should end.
static void scan_smf_titles(InputFile *tf, SongFileInfo *p, int ntracks) {
    // Karaoke titles sit in the third track, so they are looked for only when there are more than
    // two tracks. Otherwise the first track is enough.
    bool karaoke_allowed = ntracks > 2;
    int scan_tracks = karaoke_allowed ? 3 : 1;
    bool karaoke = false;
    int lyric_track = -1;
    for (int trk = 0; trk < scan_tracks; trk++) {
        char tag[4];
        bool ok = true;
        if (!tf_read_exact(tf, tag, 4) || memcmp(tag, "MTrk", 4) != 0) return;
        read_be(tf, 4, &ok);
        if (!ok) return;
        // The marker text was found in the second track, so the third is the one with the lyrics.
        if (karaoke && trk == 2) lyric_track = 2;
        int status = 0;
        for (;;) {
            // Each event starts with its delta time, which the scan has no use for. Whenever data
            // runs out or is malformed the scan just stops, keeping what p has by then.
            if (scan_vl(tf) < 0) return;
            int c = tf_getc(tf);
            if (c < 0) return;
            if (c == 0xF0 || c == 0xF7) {
                int32 len = scan_vl(tf);
                if (len < 0) return;
                // The first byte of a system exclusive message is the maker id. It is taken while
                // the record has none or one from 0x7e up, so a specific maker replaces a general
                // one. One byte is then gone from the length to skip.
                if (len > 0 && c == 0xF0 && (p->maker_id == 0 || p->maker_id >= 0x7e)) {
                    int m = tf_getc(tf);
                    if (m < 0) return;
                    p->maker_id = static_cast<uint8>(m);
                    len--;
                }
                if (!tf_skip_exact(tf, static_cast<uint32>(len))) return;
                continue;
            }
            if (c == 0xFF) {
                int type = tf_getc(tf);
                int32 len = scan_vl(tf);
                if (type < 0 || len < 0) return;
                if (type == 0x2F) break;
                if ((type == 1 || type == 3) && len > 0 && (trk == 0 || karaoke_allowed)) {
                    // At most 8191 bytes of a text are kept; the rest is skipped so that the next
                    // event is read from the right place.
                    std::string raw(static_cast<size_t>(std::min<int32>(len, 8191)), '\0');
                    if (!tf_read_exact(tf, raw.data(), raw.size()))
                        return;
                    if (!tf_skip_exact(tf, static_cast<uint32>(len) - static_cast<uint32>(raw.size()))) return;
                    raw.resize(strlen(raw.c_str()));
                    std::string text = readmidi_convert_text(raw);
                    if (trk == 0 && type == 3 && p->title == nullptr) {
                        p->title = safe_strdup(fix_string(text.data()));
                        if (!karaoke_allowed) return;
                    }
                    // Takes the first text met, which can be the same one that became the title.
                    if (p->opening_text == nullptr) p->opening_text = safe_strdup(fix_string(text.data()));
                    if (karaoke_allowed) {
                        if (trk == 1 && raw.compare(0, 6, "@KMIDI") == 0) karaoke = true;
                        if (trk == lyric_track && type == 1) {
                            // Lines beginning with @T are joined into the karaoke title. A
                            // backslash begins the lyrics proper, so no more titles follow and the
                            // scan ends.
                            if (raw.compare(0, 2, "@T") == 0)
                                p->lyric_title = add_karaoke_title(p->lyric_title, raw.data() + 2);
                            else if (raw[0] == '\\')
                                return;
                        }
                    }
                    continue;
                }
                if (!tf_skip_exact(tf, static_cast<uint32>(len))) return;
                continue;
            }
            // A channel message (or running status).
            karaoke_allowed = false;
            if (trk > 0) return;
            int kind;
            if (c & 0x80) {
                status = c;
                kind = c >> 4;
                // System messages carry their own number of data bytes: two for 0xF2, one for
                // 0xF3, none for the rest.
                if (kind == 0xF) {
                    if (c == 0xF2)
                        tf_skip_exact(tf, 2);
                    else if (c == 0xF3)
                        tf_skip_exact(tf, 1);
                    continue;
                }
                tf_getc(tf);  // first data byte
            } else {
                // Without a status byte, c is itself the first data byte and the kind comes from
                // the previous status.
                kind = status >> 4;
            }
            // These kinds have a second data byte; program change and channel pressure have one.
            // For 90 3C 40, 3C is read above and 40 here.
            if (kind == 0x8 || kind == 0x9 || kind == 0xA || kind == 0xB || kind == 0xE) tf_getc(tf);
        }
    }
}

// Answers from the record if it has a text or is known not to be a song; otherwise opens the file
// and fills the record in. The returned text belongs to the record, so callers must not free it.
char *get_midi_title(char *filename) {
    if (filename == nullptr) {
        if (current_file_info == nullptr) return nullptr;
        filename = current_file_info->path;
    }
    SongFileInfo *p = get_midi_file_info(filename, 0);
    if (p && (p->title || p->opening_text || p->smf_format < 0)) return get_midi_title1(p);
    if (p == nullptr) p = get_midi_file_info(filename, 1);
    InputFile *tf = open_file(filename, 1, 0);
    if (tf == nullptr) return nullptr;
    if (get_module_type(filename) > 0) {
        char buf[21] = {};
        // The module's title field is the first 20 bytes; the last is overwritten by a terminator,
        // so 19 are used.
        tf_read(buf, 1, 20, tf);
        buf[19] = '\0';
        std::string t = readmidi_convert_text(buf);
        free(p->title);
        p->title = safe_strdup(t.c_str());
        p->smf_format = 0;
    } else {
        char magic[4];
        if (!read_magic(tf, magic)) {
            close_file(tf);
            return nullptr;
        }
        if (memcmp(magic, "RCM-", 4) == 0 || memcmp(magic, "COME", 4) == 0) {
            p->smf_format = 1;
            char title[65] = {};
            // With the four magic bytes this reaches offset 32, where the 64-byte title begins.
            // Its padding of spaces and NULs is cut off at the end.
            skip(tf, 28);
            tf_read(title, 1, 64, tf);
            int n = 64;
            while (n > 0 && (title[n - 1] == ' ' || title[n - 1] == '\0')) n--;
            title[n] = '\0';
            std::string t = readmidi_convert_text(title);
            free(p->title);
            p->title = safe_strdup(t.c_str());
        } else if (memcmp(magic, "M1", 2) == 0) {
            p->smf_format = 1;
        } else if (memcmp(magic, "MThd", 4) != 0) {
            close_file(tf);
            return nullptr;
        } else {
            bool ok = true;
            int32 len = read_be(tf, 4, &ok);
            int32 format = read_be(tf, 2, &ok);
            int32 ntracks = read_be(tf, 2, &ok);
            if (!ok || format > 2) {
                p->smf_format = -1;
                close_file(tf);
                return nullptr;
            }
            p->smf_format = static_cast<int16>(format);
            p->track_count = static_cast<int16>(ntracks);
            // Four bytes of the header body, the format and the track count, are already read.
            if (len > 4) skip(tf, len - 4);
            long pos = tf_tell(tf);
            p->header_end = static_cast<int16>(pos >= 0 && pos <= 32767 ? pos : -1);
            if (format != 2) scan_smf_titles(tf, p, ntracks);
        }
    }
    close_file(tf);
    // Marks the file as scanned even when it held no text, so the next call is answered from the
    // record.
    if (p->opening_text == nullptr) p->opening_text = safe_strdup("");
    return get_midi_title1(p);
}
