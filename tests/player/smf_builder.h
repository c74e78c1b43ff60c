// Builds Standard MIDI File bytes in tests: variable-length numbers, track
// bodies event by event, and the header and track chunks around them.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf {

using Bytes = std::vector<uint8_t>;

// A variable-length number (7 bits a byte, most significant first).
inline Bytes vlq(uint32_t v) {
    Bytes out{static_cast<uint8_t>(v & 0x7f)};
    while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7f)));
    return out;
}

inline void append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

inline Bytes be(uint32_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; i--) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// One track body; every event takes its delta time first.
struct Track {
    Bytes b;
    Track &delta(uint32_t dt) { append(b, vlq(dt)); return *this; }
    Track &raw(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); return *this; }
    Track &raw(const Bytes &bytes) { append(b, bytes); return *this; }
    Track &ev(uint32_t dt, std::initializer_list<uint8_t> bytes) { return delta(dt).raw(bytes); }
    Track &on(uint32_t dt, int ch, int note, int vel) {
        return ev(dt, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), static_cast<uint8_t>(vel)});
    }
    Track &off(uint32_t dt, int ch, int note) {
        return ev(dt, {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(note), 0x40});
    }
    Track &meta(uint32_t dt, int type, const Bytes &data) {
        delta(dt).raw({0xff, static_cast<uint8_t>(type)});
        append(b, vlq(static_cast<uint32_t>(data.size())));
        return raw(data);
    }
    Track &text(uint32_t dt, int type, const std::string &s) { return meta(dt, type, Bytes(s.begin(), s.end())); }
    Track &tempo(uint32_t dt, uint32_t us) { return meta(dt, 0x51, be(us, 3)); }
    // data: the message after F0, its final F7 included.
    Track &sysex(uint32_t dt, const Bytes &data) {
        delta(dt).raw({0xf0});
        append(b, vlq(static_cast<uint32_t>(data.size())));
        return raw(data);
    }
    Track &end(uint32_t dt = 0) { return meta(dt, 0x2f, {}); }
};

inline Bytes chunk(const char *tag, const Bytes &body) {
    Bytes out(tag, tag + 4);
    append(out, be(static_cast<uint32_t>(body.size()), 4));
    append(out, body);
    return out;
}

inline Bytes header(int format, int ntracks, int division) {
    Bytes body = be(format, 2);
    append(body, be(ntracks, 2));
    append(body, be(division, 2));
    return chunk("MThd", body);
}

inline Bytes file(int format, int division, std::initializer_list<Track> tracks) {
    Bytes out = header(format, static_cast<int>(tracks.size()), division);
    for (const Track &t : tracks) append(out, chunk("MTrk", t.b));
    return out;
}

}  // namespace smf
