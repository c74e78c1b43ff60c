/*
 * Replaces the library's audio output and its control interface with callbacks that record into
 * memory, and builds the songs and patches that tests feed to it. install_capture_host points
 * play_mode and ctl at two static records whose callbacks append frames, notes and messages to the
 * single global host; commands a test queues there are handed back to the engine by cap_read. The
 * builders return file images as byte strings, which read_song and load_patch_bytes pass through
 * the library's own readers. restore_records and reset_engine_state undo separate parts of the
 * state, so a test may need both.
 */
#include "lib_test_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"
#include "mcidriver/lib_midi_reader.h"
#include <unistd.h>

namespace {
CaptureHost host;
PlayMode capture_mode;
ControlMode capture_ctl;
// Stay null until an install finds a record that is not the capture one.
PlayMode *saved_mode;
ControlMode *saved_ctl;

int32_t cap_open() { return 0; }
void cap_close() {}
// count is in frames, not values: 100 stereo frames append 200 numbers.
void cap_data(int32_t *buf, int32_t count) {
    int n = (capture_mode.encoding & LPE_MONO) ? 1 : 2;
    host.frames.insert(host.frames.end(), buf, buf + count * n);
}
void cap_flush() { host.flushes++; }
void cap_purge() { host.purges++; }
// Hands out queued commands in order, one a call, and 0 once the queue is empty; the value that
// goes with a command is always 0.
int32_t cap_read(int32_t *val) {
    *val = 0;
    if (host.commands.empty()) return 0;
    int32_t c = host.commands.front();
    host.commands.erase(host.commands.begin());
    return c;
}
// Keeps the formatted text whatever the first two arguments are, cut to 2047 characters.
int32_t cap_cmsg(int32_t, int32_t, const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    host.messages.push_back(buf);
    return 0;
}
// The last field is the voice's index, found by pointer difference, so v must point into the voice
// array.
void cap_note(Voice *v) {
    host.notes.push_back({v->status, v->channel, v->note, static_cast<int>(v - voice)});
}
void nothing() {}
void nothing_s(const char *) {}
void nothing_i(int32_t) {}
void nothing_ii(int32_t, int32_t) {}
int32_t open_ok(int32_t, int32_t) { return 0; }
void no_list(int32_t, char *[]) {}

// Low byte first, as patch files store numbers: 0x1234 becomes 34 12. Higher bits are dropped.
void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// High byte first, as MIDI files store lengths: 6 becomes 00 00 00 06.
void put_be32(std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

// Starts from an empty host each time. The returned reference is to the same global object, so one
// kept from an earlier install sees its contents cleared.
CaptureHost &install_capture_host(int32_t rate, bool mono) {
    host = CaptureHost{};
    capture_mode = PlayMode{rate, LPE_SIGNED | LPE_16BIT | (mono ? LPE_MONO : 0), -1, {0, 0, 0, 0, 0}, "capture",
                            'c', "", cap_open, cap_close, cap_data, cap_flush, cap_purge};
    capture_ctl = ControlMode{"capture", 'c', 1, 0, 1, open_ok, no_list, nothing, cap_read, cap_cmsg, nothing,
                              nothing, nothing_s, nothing_i, nothing_i, cap_note, nothing_i, nothing_ii,
                              nothing_ii, nothing_ii, nothing_ii, nothing_ii, nothing_ii};
    // A second install must not save the capture record as the original, or restore_records would
    // put the capture back.
    if (play_mode != &capture_mode) saved_mode = play_mode;
    if (ctl != &capture_ctl) saved_ctl = ctl;
    play_mode = &capture_mode;
    ctl = &capture_ctl;
    // Integer division: 44100 gives 44.
    control_ratio = rate / 1000;
    return host;
}

void restore_records() {
    if (saved_mode) play_mode = saved_mode;
    if (saved_ctl) ctl = saved_ctl;
}

bool has_message(const std::string &part) { return count_messages(part) > 0; }

// Counts messages, not occurrences: a text found twice in one message adds 1.
size_t count_messages(const std::string &part) {
    size_t n = 0;
    for (const std::string &m : host.messages) n += m.find(part) != std::string::npos;
    return n;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// The track count in the header is given apart from the tracks themselves, so a test can make a
// file whose header disagrees with its contents.
std::string smf(int format, int ntracks_claimed, int division, const std::vector<std::string> &tracks) {
    std::string s = "MThd";
    put_be32(s, 6);
    s += bytes({0, format, ntracks_claimed >> 8, ntracks_claimed & 0xFF, (division >> 8) & 0xFF, division & 0xFF});
    for (const std::string &t : tracks) {
        // Every track gets its end-of-track event here, so callers leave it out; the chunk length
        // includes these four bytes.
        std::string body = t + bytes({0, 0xFF, 0x2F, 0});
        s += "MTrk";
        put_be32(s, static_cast<uint32_t>(body.size()));
        s += body;
    }
    return s;
}

// Lays out one 239-byte header, then for each sample a 96-byte header followed directly by its
// data.
std::string gus_patch(const std::vector<PatchSample> &samples) {
    std::string h(239, '\0');
    // The length is explicit because the text holds zero bytes at which a string copy would stop.
    memcpy(h.data(), "GF1PATCH110\0ID#000002\0", 22);
    h[82] = 1;
    h[151] = 1;
    h[198] = static_cast<char>(samples.size());
    for (const PatchSample &p : samples) {
        std::string sh(96, '\0');
        int width = p.eight_bit ? 1 : 2;
        // Lengths and loop points are given in points but stored in bytes: 1000 points of 16 bits
        // are written as 2000.
        uint32_t len = static_cast<uint32_t>(p.points.size()) * width;
        std::string data;
        for (int16_t v : p.points) {
            if (p.eight_bit) {
                int8_t b = static_cast<int8_t>(v >> 8);
                // Flipping the top bit moves signed values to the unsigned range: -128 becomes 0
                // and 0 becomes 128.
                data += static_cast<char>(p.unsigned_data ? (b ^ 0x80) : b);
            } else {
                uint16_t u = static_cast<uint16_t>(v) ^ (p.unsigned_data ? 0x8000 : 0);
                put16(data, u);
            }
        }
        std::string f;
        sh[7] = static_cast<char>(p.fractions);
        f.clear();
        put32(f, len);
        put32(f, p.loop_start * width);
        put32(f, p.loop_end * width);
        put16(f, p.rate);
        put32(f, static_cast<uint32_t>(p.low));
        put32(f, static_cast<uint32_t>(p.high));
        put32(f, static_cast<uint32_t>(p.root));
        // The fields gathered in f take 26 bytes, filling 8 to 33; bytes 34 and 35 stay zero
        // before the pan at 36.
        memcpy(sh.data() + 8, f.data(), f.size());
        sh[36] = static_cast<char>(p.pan);
        memcpy(sh.data() + 37, p.env_rate, 6);
        memcpy(sh.data() + 43, p.env_offset, 6);
        memcpy(sh.data() + 49, p.tremolo, 3);
        memcpy(sh.data() + 52, p.vibrato, 3);
        // The width and sign bits follow from how the data was written above, so p.modes need only
        // carry the loop and envelope bits.
        sh[55] = static_cast<char>(p.modes | (p.eight_bit ? 0 : MODES_16BIT) | (p.unsigned_data ? MODES_UNSIGNED : 0));
        h += sh + data;
    }
    return h;
}

PatchSample sine_sample(int16_t peak, bool looped) {
    PatchSample p;
    // One cycle is 100 points, so the sample holds ten whole cycles and a loop over all 1000
    // points joins without a jump.
    for (int i = 0; i < 1000; i++) p.points.push_back(static_cast<int16_t>(std::lround(peak * std::sin(2 * M_PI * i / 100.0))));
    if (looped) {
        p.modes = MODES_LOOPING | MODES_SUSTAIN | MODES_ENVELOPE;
        p.loop_start = 0;
        p.loop_end = 1000;
    }
    return p;
}

// Leaves play_mode, ctl and the captured host as they are.
void reset_engine_state() {
    clear_tone_banks();
    free_instrument(default_instrument);
    // Cleared so that the next reset does not free the same instrument again.
    default_instrument = nullptr;
    default_program = 0;
    for (Voice &v : voice) v = Voice{};
    amplification = LIB_AMPLIFICATION;
}

namespace {
struct Memory {
    std::string data;
    size_t pos = 0;
};
// Gives a short count near the end and 0 at the end: asked for 10 bytes with 3 left, it copies 3.
int32_t memory_read(void *c, char *buf, int32_t n) {
    auto *m = static_cast<Memory *>(c);
    size_t k = std::min<size_t>(static_cast<size_t>(n), m->data.size() - m->pos);
    memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return static_cast<int32_t>(k);
}
}  // namespace

// file is the song's bytes, not a path. The source points at a local copy, so it is valid only
// during this call.
MidiEvent *read_song(const std::string &file, int32_t *count, int32_t *samples) {
    Memory m{file};
    MidiSource src{&m, memory_read};
    return read_midi_source(src, count, samples);
}

// The loader reads from a stdio stream, so the bytes go through a temporary file. Null is also the
// result when that file cannot be created.
Instrument *load_patch_bytes(const std::string &patch, int32_t note, int32_t strip_loop, int32_t strip_envelope,
                             int32_t amp) {
    char tmpl[] = "/tmp/larkspin-patch-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w+b");
    fwrite(patch.data(), 1, patch.size(), f);
    // Writing leaves the position at the end; going back to the start is also what C requires
    // between writing and reading one stream.
    rewind(f);
    LibStream s{f, -1};
    Instrument *ip = load_patch_stream(&s, tmpl, -1, amp, note, strip_loop, strip_envelope, -1);
    fclose(f);
    unlink(tmpl);
    return ip;
}
