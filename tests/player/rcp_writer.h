// Builds Recomposer files in memory for the Recomposer reader's tests:
// the version 2 header (RCP, R36) or the version 3 header (G18, G36), the
// user exclusive table and tracks of 4- or 6-byte events.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rcpw {

using Bytes = std::vector<uint8_t>;

// One event. a is the gate field's first byte and b the velocity byte, as
// the reader names the parameters of the non-note commands.
struct Event {
    // A version 3 event stores step and gate as 16 bits, so the fields are ints. Version 2 keeps
    // just the low byte of each: a step of 300 is written as 44.
    int cmd = 0, step = 0, gate = 0, vel = 0;
};
inline Event note(int key, int step, int gate, int vel = 100) { return {key, step, gate, vel}; }
// The step comes last here but second in Event, so the braces reorder the arguments; a lands in
// gate and b in vel.
inline Event cmd(int c, int a = 0, int b = 0, int step = 0) { return {c, step, a, b}; }

struct Track {
    int number = 1, channel = 0, key = 0, time_offset = 0, mute = 0;
    std::string name;
    std::vector<Event> events;
    int size = -1;  // the size field; -1: the track's own size
};

struct Song {
    bool v3 = false;
    std::string title = "title", memo = "memo";
    int timebase = 48, tempo = 120, num = 4, den = 4, key = 0, bias = 0;
    int track_count = 18;
    std::array<std::array<uint8_t, 24>, 8> user_exclusive{};
    std::vector<Track> tracks;  // padded with tracks that are off to the count
};

// Copies at most n bytes and stops early at the end of s, leaving the rest of the field as it was.
// It never grows b, so the caller must have sized it to hold the field.
inline void put(Bytes &b, size_t at, const std::string &s, size_t n) {
    for (size_t i = 0; i < n && i < s.size(); i++) b[at + i] = static_cast<uint8_t>(s[i]);
}

inline size_t track_head(bool v3) { return v3 ? 46 : 44; }

inline Bytes event_bytes(bool v3, const Event &e) {
    if (!v3)
        return {static_cast<uint8_t>(e.cmd), static_cast<uint8_t>(e.step), static_cast<uint8_t>(e.gate),
                static_cast<uint8_t>(e.vel)};
    // Version 3 moves the velocity up to second place and writes step and gate low byte first: a
    // step of 480 becomes 0xE0, 0x01.
    return {static_cast<uint8_t>(e.cmd),       static_cast<uint8_t>(e.vel),        static_cast<uint8_t>(e.step),
            static_cast<uint8_t>(e.step >> 8), static_cast<uint8_t>(e.gate),       static_cast<uint8_t>(e.gate >> 8)};
}

inline Bytes track_bytes(bool v3, const Track &t) {
    Bytes b(track_head(v3), 0);
    // The other fields follow the size field, which takes 2 bytes in version 2 and 4 in version 3.
    // The head is then 2 + 6 + 36 = 44 or 4 + 6 + 36 = 46 bytes.
    size_t o = v3 ? 4 : 2;
    b[o] = static_cast<uint8_t>(t.number);
    b[o + 2] = static_cast<uint8_t>(t.channel);
    b[o + 3] = static_cast<uint8_t>(t.key);
    b[o + 4] = static_cast<uint8_t>(t.time_offset);
    b[o + 5] = static_cast<uint8_t>(t.mute);
    std::string name = t.name;
    // Pads a short name with blanks and cuts a long one, so put fills the whole field.
    name.resize(36, ' ');
    put(b, o + 6, name, 36);
    for (const Event &e : t.events) {
        Bytes eb = event_bytes(v3, e);
        b.insert(b.end(), eb.begin(), eb.end());
    }
    // b already holds the head, so the size counts it: a version 2 track of two events gives 44 +
    // 8 = 52. Any value from 0 up replaces it, even one that disagrees with the bytes written.
    size_t size = t.size >= 0 ? static_cast<size_t>(t.size) : b.size();
    b[0] = static_cast<uint8_t>(size);
    b[1] = static_cast<uint8_t>(size >> 8);
    return b;
}

inline Bytes build(const Song &s) {
    Bytes b(s.v3 ? 0xC98 : 0x586, 0);
    std::string title = s.title;
    title.resize(64, ' ');
    if (!s.v3) {
        put(b, 0, "RCM-PC98V2.0(C)COME ON MUSIC", 28);
        put(b, 0x20, title, 64);
        put(b, 0x60, s.memo, 336);
        b[0x1C0] = static_cast<uint8_t>(s.timebase);
        b[0x1C1] = static_cast<uint8_t>(s.tempo);
        b[0x1C2] = static_cast<uint8_t>(s.num);
        b[0x1C3] = static_cast<uint8_t>(s.den);
        b[0x1C4] = static_cast<uint8_t>(s.key);
        b[0x1C5] = static_cast<uint8_t>(s.bias);
        b[0x1E6] = static_cast<uint8_t>(s.track_count);
        // The high byte of the timebase sits apart from the low one: 480 puts 0xE0 at 0x1C0 and
        // 0x01 here.
        b[0x1E7] = static_cast<uint8_t>(s.timebase >> 8);
    } else {
        put(b, 0, "COME ON MUSIC RECOMPOSER RCP3.0", 31);
        put(b, 0x20, title, 64);
        put(b, 0xA0, s.memo, 360);
        b[0x208] = static_cast<uint8_t>(s.track_count);
        b[0x20A] = static_cast<uint8_t>(s.timebase);
        b[0x20B] = static_cast<uint8_t>(s.timebase >> 8);
        b[0x20C] = static_cast<uint8_t>(s.tempo);
        b[0x20E] = static_cast<uint8_t>(s.num);
        b[0x20F] = static_cast<uint8_t>(s.den);
        b[0x210] = static_cast<uint8_t>(s.key);
        b[0x211] = static_cast<uint8_t>(s.bias);
    }
    // The table of 8 entries of 48 bytes closes the header: 0x406 + 384 = 0x586 and 0xB18 + 384 =
    // 0xC98. The first 24 bytes of an entry stay zero.
    size_t ux = s.v3 ? 0xB18 : 0x406;
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 24; k++) b[ux + 48 * i + 24 + k] = s.user_exclusive[i][k];
    std::vector<Track> tracks = s.tracks;
    // Any count but 36 pads to 18 tracks, while the header keeps the count as given. Surplus
    // tracks are not cut.
    int count = s.track_count == 36 ? 36 : 18;
    while (static_cast<int>(tracks.size()) < count) {
        Track off;
        off.channel = 0xFF;
        tracks.push_back(off);
    }
    for (const Track &t : tracks) {
        Bytes tb = track_bytes(s.v3, t);
        b.insert(b.end(), tb.begin(), tb.end());
    }
    return b;
}

// A song whose first track holds the events.
inline Song one_track(bool v3, std::vector<Event> events, int channel = 0) {
    Song s;
    s.v3 = v3;
    Track t;
    t.channel = channel;
    t.events = std::move(events);
    s.tracks.push_back(t);
    return s;
}

}  // namespace rcpw
