// Builds SoundFont files in memory for tests: a RIFF "sfbk" with INFO, sdta
// and pdta lists, in the version 2 layout or the version 1 (SBK) one.
// Presets, instruments, zones and samples are given as plain records; the
// terminal records are added, and hooks let a test damage any part.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sf2 {

// Turns a plain description of a sound bank into the bytes of a file. build() lays out the sample
// data first, because the sample headers need each start point, then writes presets and
// instruments with running bag and generator numbers that link one table to the next, and wraps
// the tables with chunk() and list(). Each preset, instrument and bag gives just the number of its
// first child, so a terminal record has to close the table and mark where the last one ends.
// Overrides and the damage hook act on this otherwise consistent layout.
struct Gen {
    uint16_t oper;
    int16_t amount;
};
// The low end goes in the low byte and the high end in the high byte: 36 to 60 becomes 0x3C24.
inline Gen range(int oper, int lo, int hi) { return Gen{static_cast<uint16_t>(oper), static_cast<int16_t>(lo | (hi << 8))}; }
inline Gen gen(int oper, int amount) { return Gen{static_cast<uint16_t>(oper), static_cast<int16_t>(amount)}; }

enum {
    G_startAddrs = 0, G_endAddrs = 1, G_vibLfoToPitch = 6, G_initialFilterFc = 8, G_initialFilterQ = 9,
    G_modEnvToFilterFc = 11, G_modLfoToVolume = 13, G_pan = 17, G_freqModLFO = 22, G_freqVibLFO = 24,
    G_instrument = 41, G_keyRange = 43, G_velRange = 44, G_keynum = 46, G_initialAttenuation = 48,
    G_coarseTune = 51, G_fineTune = 52, G_sampleID = 53, G_sampleModes = 54, G_samplePitch = 55,
    G_scaleTuning = 56, G_overridingRootKey = 58,
};

using Zone = std::vector<Gen>;

struct Preset {
    std::string name;
    uint16_t preset = 0, bank = 0;
    std::vector<Zone> zones;
};

struct Inst {
    std::string name;
    std::vector<Zone> zones;
};

struct SampleDef {
    std::string name = "sample";
    std::vector<int16_t> data;
    uint32_t loop_start = 0, loop_end = 0;  // points from the sample's start
    uint32_t rate = 44100;
    uint8_t pitch = 60;
    int8_t correction = 0;
    uint16_t type = 1;
    // Header values that replace the computed ones (points from the smpl start).
    int64_t start_override = -1, end_override = -1;
};

struct Font {
    int version = 2;
    std::string name = "Test font";
    std::vector<std::pair<std::string, std::string>> info_extra;  // further INFO chunks
    std::vector<Preset> presets;
    std::vector<Inst> insts;
    std::vector<SampleDef> samples;
    std::vector<std::string> omit;          // pdta sub-chunks left out, e.g. "pbag"
    // Changes only the number in the chunk header; the data is still written in full.
    int64_t smpl_size_override = -1;        // smpl chunk size field
    // Runs on the joined sub-chunks before the list is wrapped, so an edit that changes the length
    // still gets a matching list size.
    std::function<void(std::string &pdta)> damage_pdta;  // edits the pdta body
    std::string extra_lists;                // raw chunks after the pdta list
};

inline void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// A name of 20 or more characters is cut to 20 and then has no closing zero.
inline void put_name(std::string &s, const std::string &n) {
    std::string b = n.substr(0, 20);
    b.resize(20, '\0');
    s += b;
}
// The size field counts the body without the pad byte that keeps chunks on even offsets: a 5-byte
// body gives size 5 and 14 bytes in all. The id must have four characters, or the fields after it
// shift.
inline std::string chunk(const std::string &id, const std::string &body, int64_t size_override = -1) {
    std::string s = id.substr(0, 4);
    put32(s, static_cast<uint32_t>(size_override >= 0 ? size_override : static_cast<int64_t>(body.size())));
    s += body;
    if (body.size() & 1) s += '\0';
    return s;
}
inline std::string list(const std::string &type, const std::string &body) { return chunk("LIST", type + body); }

// A sine of period points, n points long, at amplitude a.
inline std::vector<int16_t> sine(int n, double period, double a = 12000) {
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; i++) v[i] = static_cast<int16_t>(std::lround(a * std::sin(2 * M_PI * i / period)));
    return v;
}

constexpr int SAMPLE_GAP = 46;  // silent points after each sample, as the format asks

inline std::string build(const Font &f) {
    std::string info;
    {
        std::string ifil;
        put16(ifil, static_cast<uint32_t>(f.version));
        put16(ifil, f.version == 1 ? 0 : 1);
        info += chunk("ifil", ifil);
        if (!f.name.empty()) info += chunk("INAM", f.name + '\0');
        for (auto &e : f.info_extra) info += chunk(e.first, e.second);
    }
    // Sample data, each sample followed by silence; starts in points.
    std::string smpl;
    std::vector<uint32_t> starts;
    for (auto &s : f.samples) {
        // Taken before the data is added: with two samples of 100 points, the second starts at
        // 146.
        starts.push_back(static_cast<uint32_t>(smpl.size() / 2));
        for (int16_t v : s.data) put16(smpl, static_cast<uint16_t>(v));
        for (int i = 0; i < SAMPLE_GAP; i++) put16(smpl, 0);
    }
    std::string sdta = chunk("smpl", smpl, f.smpl_size_override);
    // Version 1 sample headers have no name field, so the names go in a chunk beside the data.
    if (f.version == 1) {
        std::string snam;
        for (auto &s : f.samples) put_name(snam, s.name);
        sdta += chunk("snam", snam);
    }
    // A bag holds the number of its first generator, and the zone ends where the next bag begins:
    // zones of 2 and 3 generators give 0 and 2, and the terminal bag gives 5. The counters are
    // references because the numbering runs on from one preset or instrument to the next.
    auto zones_of = [](const std::vector<Zone> &zones, std::string &bag, std::string &gens, int &bag_no,
                       int &gen_no) {
        for (auto &z : zones) {
            put16(bag, static_cast<uint32_t>(gen_no));
            // No modulators are written besides the terminal record, so the modulator index stays
            // 0.
            put16(bag, 0);
            for (auto &g : z) {
                put16(gens, g.oper);
                put16(gens, static_cast<uint16_t>(g.amount));
                gen_no++;
            }
            bag_no++;
        }
    };
    std::string phdr, pbag, pgen, inst, ibag, igen, shdr;
    int bag_no = 0, gen_no = 0;
    for (auto &p : f.presets) {
        put_name(phdr, p.name);
        put16(phdr, p.preset);
        put16(phdr, p.bank);
        // Must come before zones_of moves bag_no past this preset's bags.
        put16(phdr, static_cast<uint32_t>(bag_no));
        phdr += std::string(12, '\0');
        zones_of(p.zones, pbag, pgen, bag_no, gen_no);
    }
    put_name(phdr, "EOP");
    put16(phdr, 0);
    put16(phdr, 0);
    put16(phdr, static_cast<uint32_t>(bag_no));
    phdr += std::string(12, '\0');
    put16(pbag, static_cast<uint32_t>(gen_no));
    put16(pbag, 0);
    pgen += std::string(4, '\0');
    // Instruments have bag and generator tables of their own, numbered from 0.
    bag_no = gen_no = 0;
    for (auto &i : f.insts) {
        put_name(inst, i.name);
        put16(inst, static_cast<uint32_t>(bag_no));
        zones_of(i.zones, ibag, igen, bag_no, gen_no);
    }
    put_name(inst, "EOI");
    put16(inst, static_cast<uint32_t>(bag_no));
    put16(ibag, static_cast<uint32_t>(gen_no));
    put16(ibag, 0);
    igen += std::string(4, '\0');
    for (size_t k = 0; k < f.samples.size(); k++) {
        const SampleDef &s = f.samples[k];
        uint32_t st = s.start_override >= 0 ? static_cast<uint32_t>(s.start_override) : starts[k];
        uint32_t en = s.end_override >= 0 ? static_cast<uint32_t>(s.end_override)
                                          : starts[k] + static_cast<uint32_t>(s.data.size());
        if (f.version == 2) put_name(shdr, s.name);
        put32(shdr, st);
        put32(shdr, en);
        put32(shdr, starts[k] + s.loop_start);
        put32(shdr, starts[k] + s.loop_end);
        if (f.version == 2) {
            put32(shdr, s.rate);
            shdr += static_cast<char>(s.pitch);
            shdr += static_cast<char>(s.correction);
            put16(shdr, 0);
            put16(shdr, s.type);
        }
    }
    // A version 2 header is 46 bytes, 20 of them the name; version 1 records are 16 bytes and get
    // no terminal record here.
    if (f.version == 2) {
        put_name(shdr, "EOS");
        shdr += std::string(26, '\0');
    }
    std::string pdta;
    auto add = [&](const char *id, const std::string &body) {
        for (auto &o : f.omit)
            if (o == id) return;
        pdta += chunk(id, body);
    };
    add("phdr", phdr);
    add("pbag", pbag);
    add("pmod", std::string(10, '\0'));
    add("pgen", pgen);
    add("inst", inst);
    add("ibag", ibag);
    add("imod", std::string(10, '\0'));
    add("igen", igen);
    add("shdr", shdr);
    if (f.damage_pdta) f.damage_pdta(pdta);
    std::string body = "sfbk" + list("INFO", info) + list("sdta", sdta) + list("pdta", pdta) + f.extra_lists;
    return chunk("RIFF", body);
}

// One preset -> one instrument -> one sample, with extra generators on the
// instrument zone and the preset zone.
inline Font simple(const SampleDef &s, const Zone &inst_zone = {}, const Zone &preset_zone = {}, int bank = 0,
                   int preset = 0) {
    Font f;
    f.samples.push_back(s);
    Zone iz = inst_zone;
    // The link to the sample goes last, since the format has readers ignore generators that follow
    // it in a zone.
    iz.push_back(gen(G_sampleID, 0));
    f.insts.push_back(Inst{"inst", {iz}});
    Zone pz = preset_zone;
    pz.push_back(gen(G_instrument, 0));
    f.presets.push_back(Preset{"preset", static_cast<uint16_t>(preset), static_cast<uint16_t>(bank), {pz}});
    return f;
}

inline bool write_file(const std::string &path, const std::string &bytes) {
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose stands first in the condition so that the file is closed after a short write too. Its
    // own failure counts, as buffered bytes may be written only then.
    return fclose(fp) == 0 && ok;
}

}  // namespace sf2
