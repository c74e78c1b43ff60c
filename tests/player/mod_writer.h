// Builds tracker modules in memory for the module reader's tests: the
// 1084-byte header (name, 31 sample headers, song length, order table,
// tag), the patterns of 64 rows and the samples' 8-bit data.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modw {

using Bytes = std::vector<uint8_t>;

struct Sample {
    std::string name;
    std::vector<int8_t> data;
    uint8_t finetune = 0, volume = 64;
    uint16_t loop_start = 0, loop_length = 1;  // words
    // Words written as the length; -1: the data's own length.
    int32_t length_words = -1;
};

struct Cell {
    int sample = 0, period = 0, effect = 0, arg = 0;
};

struct Pattern {
    int channels;
    std::vector<Cell> cells;
    explicit Pattern(int ch = 4) : channels(ch), cells(64 * ch) {}
    Cell &at(int row, int ch) { return cells[row * channels + ch]; }
};

struct Module {
    std::string name = "test module";
    std::string tag = "M.K.";
    int channels = 4;
    std::array<Sample, 31> samples;
    int song_length = 1;
    std::array<uint8_t, 128> orders{};
    std::vector<Pattern> patterns;  // as many as written to the file
    bool cut_data = false;          // drop the last half of the sample data
};

inline void put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

inline Bytes build(const Module &m) {
    Bytes b;
    std::string name = m.name;
    name.resize(20, '\0');
    b.insert(b.end(), name.begin(), name.end());
    for (const Sample &s : m.samples) {
        std::string n = s.name;
        n.resize(22, '\0');
        b.insert(b.end(), n.begin(), n.end());
        put16(b, s.length_words >= 0 ? static_cast<uint32_t>(s.length_words)
                                     : static_cast<uint32_t>(s.data.size() / 2));
        b.push_back(s.finetune);
        b.push_back(s.volume);
        put16(b, s.loop_start);
        put16(b, s.loop_length);
    }
    b.push_back(static_cast<uint8_t>(m.song_length));
    b.push_back(127);
    b.insert(b.end(), m.orders.begin(), m.orders.end());
    b.insert(b.end(), m.tag.begin(), m.tag.begin() + 4);
    for (const Pattern &p : m.patterns)
        for (const Cell &c : p.cells) {
            b.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
            b.push_back(static_cast<uint8_t>(c.period));
            b.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
            b.push_back(static_cast<uint8_t>(c.arg));
        }
    Bytes data;
    for (const Sample &s : m.samples) data.insert(data.end(), s.data.begin(), s.data.end());
    if (m.cut_data) data.resize(data.size() / 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A module with one pattern and sample 1 of n bytes of a ramp.
inline Module simple(int channels = 4, size_t n = 64) {
    Module m;
    m.channels = channels;
    m.samples[0].name = "ramp";
    for (size_t i = 0; i < n; i++) m.samples[0].data.push_back(static_cast<int8_t>(i * 7));
    m.patterns.push_back(Pattern(channels));
    return m;
}

}  // namespace modw
