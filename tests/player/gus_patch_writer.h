// Builds GUS patch files in memory for tests: the 239-byte header with one
// instrument and one layer, then each sample's 96-byte header and data.
// Every field can be chosen, and the header counts can be forced to
// malformed values.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace gus {

// Mode bits of the sample header.
enum : uint8_t {
    M16 = 0x01,
    MUNSIGNED = 0x02,
    MLOOP = 0x04,
    MPINGPONG = 0x08,
    MREVERSE = 0x10,
    MSUSTAIN = 0x20,
    MENVELOPE = 0x40,
};

struct PatchSample {
    uint8_t fractions = 0;         // low nibble loop start, high nibble loop end
    int32_t loop_start = 0;        // bytes
    int32_t loop_end = 0;          // bytes
    uint16_t rate = 44100;
    int32_t low_freq = 8176;
    int32_t high_freq = 12543854;
    int32_t root_freq = 261626;    // Hz x 1000
    uint8_t panning = 7;           // 0..15
    uint8_t env_rate[6] = {62, 62, 62, 62, 62, 62};
    uint8_t env_offset[6] = {255, 250, 240, 10, 5, 0};
    uint8_t tremolo_sweep = 0, tremolo_rate = 0, tremolo_depth = 0;
    uint8_t vibrato_sweep = 0, vibrato_rate = 0, vibrato_depth = 0;
    uint8_t modes = M16;
    std::vector<uint8_t> data;     // raw bytes as stored in the file
    int64_t length_override = -1;  // header data length, when not data.size()

    // Data from signed 16-bit points (stored as the modes say: 8 or 16 bit,
    // signed or unsigned; reversal is left to the loader).
    PatchSample &points(const std::vector<int16_t> &pts) {
        data.clear();
        for (int16_t p : pts) {
            uint16_t v = static_cast<uint16_t>(p);
            if (modes & MUNSIGNED) v ^= 0x8000;
            if (modes & M16) {
                data.push_back(static_cast<uint8_t>(v & 0xFF));
                data.push_back(static_cast<uint8_t>(v >> 8));
            } else {
                data.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
        return *this;
    }
};

struct Patch {
    bool version100 = false;
    bool macbinary = false;  // a 128-byte MacBinary prefix
    int instruments = 1, layers = 1;
    int sample_count = -1;   // header's count, when not samples.size()
    std::vector<PatchSample> samples;
};

inline void put32(std::vector<uint8_t> &b, size_t at, int64_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF);
}

inline std::vector<uint8_t> build(const Patch &p) {
    std::vector<uint8_t> out;
    if (p.macbinary) out.assign(128, 0);
    std::vector<uint8_t> h(239, 0);
    memcpy(h.data(), p.version100 ? "GF1PATCH100" : "GF1PATCH110", 11);
    memcpy(h.data() + 12, "ID#000002", 9);
    memcpy(h.data() + 22, "Test patch", 10);
    h[82] = static_cast<uint8_t>(p.instruments);
    h[151] = static_cast<uint8_t>(p.layers);
    h[198] = static_cast<uint8_t>(p.sample_count >= 0 ? p.sample_count : static_cast<int>(p.samples.size()));
    out.insert(out.end(), h.begin(), h.end());
    for (const PatchSample &s : p.samples) {
        std::vector<uint8_t> sh(96, 0);
        memcpy(sh.data(), "wave", 4);
        sh[7] = s.fractions;
        put32(sh, 8, s.length_override >= 0 ? s.length_override : static_cast<int64_t>(s.data.size()));
        put32(sh, 12, s.loop_start);
        put32(sh, 16, s.loop_end);
        sh[20] = static_cast<uint8_t>(s.rate & 0xFF);
        sh[21] = static_cast<uint8_t>(s.rate >> 8);
        put32(sh, 22, s.low_freq);
        put32(sh, 26, s.high_freq);
        put32(sh, 30, s.root_freq);
        sh[36] = s.panning;
        for (int i = 0; i < 6; i++) {
            sh[37 + i] = s.env_rate[i];
            sh[43 + i] = s.env_offset[i];
        }
        sh[49] = s.tremolo_sweep;
        sh[50] = s.tremolo_rate;
        sh[51] = s.tremolo_depth;
        sh[52] = s.vibrato_sweep;
        sh[53] = s.vibrato_rate;
        sh[54] = s.vibrato_depth;
        sh[55] = s.modes;
        out.insert(out.end(), sh.begin(), sh.end());
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    return out;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace gus
