// Writes a seed corpus for every fuzz target into the build tree: files
// made by the tests' own writers (SMF, Recomposer, MOD, GUS patch,
// SoundFont, archive and mail fixtures, the codec encoders), configuration
// texts and WRD scripts, and small cuts of the shared test files when
// their folder is given.  Each seed carries the leading bytes its target
// reads as choices.
//
//   fuzz_seed_corpus OUT_DIR [TESTDATA_DIR]
#include <iconv.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "player/common/midi_event.h"
#include "streams/deflate.h"
#include "tests/player/gus_patch_writer.h"
#include "tests/player/mod_writer.h"
#include "tests/player/rcp_writer.h"
#include "tests/player/sf2_writer.h"
#include "tests/player/smf_builder.h"
#include "tests/streams/archive_bytes.h"
#include "tests/streams/codec_fixture.h"
#include "tests/streams/implode_encoder.h"
#include "tests/streams/lzh_blocks.h"
#include "tests/streams/mail_fixtures.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds seed inputs in memory, then writes them as files, with one folder per fuzz target.
// songs(), instruments(), texts(), archives() and others() assemble byte strings and hand them to
// add(), which files them in `corpus` under target and seed name. main() runs those five first,
// then deletes the output folder and writes out the whole map. The cut_ functions shorten real
// files and return an empty result for input they cannot use, which their callers leave out. A
// seed has to follow the byte layout its target reads, so a change to a target's leading bytes
// must be repeated here.
std::map<std::string, std::vector<std::pair<std::string, Bytes>>> corpus;

Bytes of(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
// The first argument is taken by value, so the caller's bytes stay as they were and cat(x, x)
// works too.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Bytes is an alias of std::vector, so lookup by argument would search std and not this namespace.
// The operator is found because its uses sit in the same unnamed namespace.
Bytes operator+(const Bytes &a, const Bytes &b) { return cat(a, b); }

// The name becomes a file name in the target's folder. Names are not checked for repeats: two
// seeds of one target with the same name both stay in the list, and the later one overwrites the
// earlier file.
void add(const std::string &target, const std::string &name, const Bytes &seed) {
    corpus[target].emplace_back(name, seed);
}
void add(const std::string &target, const std::string &name, const std::string &seed) { add(target, name, of(seed)); }

// A file that cannot be opened gives an empty vector, not an error. The cut_ functions turn that
// into an empty result, so their callers drop the seed.
Bytes slurp_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- Songs.

smf::Bytes small_song(int format) {
    smf::Track conductor;
    conductor.text(0, 3, "seed").tempo(0, 500000).meta(0, 0x58, {4, 2, 24, 8}).end(0);
    smf::Track notes;
    // The pitch bend sends its low seven bits first: 0, 0x50 is 0x50 << 7 = 10240, above the
    // centre of 8192.
    notes.ev(0, {0xC0, 5}).ev(0, {0xB0, 7, 100}).ev(0, {0xE0, 0, 0x50}).on(0, 0, 60, 100).on(0, 0, 64, 90);
    // The raw bytes are a zero delta and two data bytes with no status, so note 67 sounds by
    // running status under the note-on just before. An event with another status put between them
    // would change what these bytes mean.
    notes.raw({0x00, 67, 80}).off(96, 0, 60).ev(0, {0x80, 64, 0}).text(0, 5, "la").off(96, 0, 67);
    // The byte before 0xF7 is the Roland checksum of address and data: 0x40 + 0x00 + 0x7F + 0x00 =
    // 191, 191 % 128 = 63, and 128 - 63 = 65 = 0x41. Changing a byte of the address or data means
    // working it out again.
    notes.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}).end(0);
    smf::Track drums;
    drums.on(0, 9, 36, 120).on(48, 9, 42, 80).off(48, 9, 36).off(0, 9, 42).ev(0, {0xB9, 121, 0}).end(0);
    // A format 0 file has a single track, so both channels share this one. It also brings in
    // channel pressure (0xD0, one data byte) and key pressure (0xA0, two).
    if (format == 0) {
        smf::Track all;
        all.tempo(0, 400000).on(0, 0, 60, 100).on(0, 1, 48, 100).ev(0, {0xD0, 40}).ev(24, {0xA0, 60, 30});
        all.off(72, 0, 60).off(0, 1, 48).end(0);
        return smf::file(0, 96, {all});
    }
    // With 480 ticks to a quarter and 500000 microseconds a quarter, the 96-tick waits last 100
    // ms.
    return smf::file(format, format == 2 ? 120 : 480, {conductor, notes, drums});
}

// GS and XG resets and an RPN, then a note: the grooming's system paths.
smf::Bytes system_song() {
    smf::Track t;
    t.sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    t.sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    // Order matters here. Controllers 101 and 100 select RPN 0, the pitch bend range, before
    // controller 6 sets it to 12 semitones, and the bank select on controller 0 comes before the
    // program change it applies to.
    t.ev(0, {0xB0, 101, 0}).ev(0, {0xB0, 100, 0}).ev(0, {0xB0, 6, 12}).ev(0, {0xB0, 0, 1}).ev(0, {0xC0, 20});
    t.on(10, 0, 72, 64).off(200, 0, 72).text(0, 1, "end").end(0);
    // The high byte 0xE7 is -25 as a signed byte, meaning 25 frames a second, and 0x28 is 40 ticks
    // a frame. That makes 1000 ticks a second, so the note of 200 ticks lasts 200 ms.
    return smf::file(0, 0xE728, {t});  // SMPTE division
}

// Whole events of each track up to `keep` bytes, then an end of track.
Bytes cut_smf(const Bytes &d, size_t keep) {
    // The 14 bytes are the "MThd" tag, its length field and six bytes of data. They are copied
    // unchanged, so the track count stays the source's.
    if (d.size() < 14 || str(Bytes(d.begin(), d.begin() + 4)) != "MThd") return {};
    Bytes out(d.begin(), d.begin() + 14);
    size_t p = 14;
    while (p + 8 <= d.size()) {
        size_t len = static_cast<size_t>(d[p + 4]) << 24 | d[p + 5] << 16 | d[p + 6] << 8 | d[p + 7];
        size_t body = p + 8, end = std::min(d.size(), body + len);
        if (str(Bytes(d.begin() + p, d.begin() + p + 4)) != "MTrk") break;
        // q scans ahead while last marks the end of the newest event that lies wholly inside the
        // track. Only the bytes up to last are copied.
        size_t q = body, last = body;
        uint8_t status = 0;
        // Reads a variable-length number and moves `at` past it: seven bits a byte, with the top
        // bit set on all but the last. 0x81 0x48 gives 1 << 7 | 0x48 = 200. At the end of the
        // track it stops and returns what it has.
        auto vlq = [&](size_t &at) {
            uint32_t v = 0;
            while (at < end && (d[at] & 0x80)) v = v << 7 | (d[at++] & 0x7F);
            if (at < end) v = v << 7 | d[at++];
            return v;
        };
        // The limit is tested before an event, not inside it, so the event that crosses `keep` is
        // still taken whole.
        while (q < end && q - body < keep) {
            vlq(q);
            if (q >= end) break;
            uint8_t b = d[q];
            if (b == 0xFF) {
                q += 2;
                // vlq() moves q past the length bytes while it works out the length. Since C++17
                // the right side of += is evaluated first, so the length is added to the moved q.
                // The step relies on that order.
                q += vlq(q);
            } else if (b == 0xF0 || b == 0xF7) {
                q++;
                q += vlq(q);
            } else {
                // A byte without the top bit is already data, so q stays on it and the previous
                // status goes on applying.
                if (b & 0x80) status = b, q++;
                // The mask catches 0xC0 and 0xD0, program change and channel pressure, which carry
                // one data byte. 0xE0 keeps its third bit and falls to the two-byte case, as do
                // note and controller events.
                q += (status & 0xE0) == 0xC0 ? 1 : 2;
            }
            // An event whose declared length runs past the track leaves q beyond end. It is then
            // not counted, and the loop stops.
            if (q <= end) last = q;
        }
        Bytes t(d.begin() + body, d.begin() + last);
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        out = cat(out, smf::chunk("MTrk", t));
        // Steps by the declared length, not by the part kept, because the next chunk is looked for
        // in the source file.
        p = body + len;
    }
    return out;
}

// The module's header and at most eight patterns, each sample cut to its
// first 256 points.
Bytes cut_mod(const Bytes &d) {
    // 1084 bytes are the title (20), 31 sample records of 30, the song length and one more byte,
    // 128 orders from offset 952, and the tag at 1080.
    if (d.size() < 1084) return {};
    Bytes h(d.begin(), d.begin() + 1084);
    int patterns = 0;
    // The file does not store its pattern count; it is the highest order entry plus one. The
    // entries after the song's end are included, since they too decide where the sample data
    // begins.
    for (int i = 0; i < 128; i++) patterns = std::max(patterns, h[952 + i] + 1);
    // A four-channel pattern takes 64 rows * 4 channels * 4 bytes = 1024 bytes. With six patterns
    // the samples start at 1084 + 6144 = 7228.
    size_t data_at = 1084 + 1024 * static_cast<size_t>(patterns);
    int kept = std::min(patterns, 8);
    // Folds orders onto the patterns that remain: with eight kept, order 11 becomes 3. The count
    // above is at least 1, so the modulo never divides by zero.
    for (int i = 0; i < 128; i++) h[952 + i] = static_cast<uint8_t>(h[952 + i] % kept);
    Bytes pat(d.begin() + 1084, d.begin() + std::min(d.size(), 1084 + 1024 * static_cast<size_t>(kept)));
    Bytes data;
    for (int s = 0; s < 31; s++) {
        uint8_t *sh = &h[20 + 30 * s];
        // Lengths and loop points are big-endian and count 16-bit words, so the cap of 128 words
        // is 256 bytes.
        size_t words = static_cast<size_t>(sh[22] << 8 | sh[23]);
        size_t keep = std::min<size_t>(words, 128);
        for (size_t i = 0; i < 2 * keep && data_at + i < d.size(); i++) data.push_back(d[data_at + i]);
        // Moves on by the full original length, not the kept one; otherwise the next sample would
        // be read from the middle of this one.
        data_at += 2 * words;
        sh[22] = 0, sh[23] = static_cast<uint8_t>(keep);
        size_t ls = static_cast<size_t>(sh[26] << 8 | sh[27]), ll = static_cast<size_t>(sh[28] << 8 | sh[29]);
        // A loop that no longer fits is replaced by one over the whole kept part. With 1000 words
        // and a loop at 400 of length 200, 600 exceeds 128, so the loop becomes 0 and 128. Start
        // and length are then at most 128, which is why their high bytes can be set to zero.
        if (ls + ll > keep) ls = 0, ll = keep > 1 ? keep : 1;
        sh[26] = 0, sh[27] = static_cast<uint8_t>(ls), sh[28] = 0, sh[29] = static_cast<uint8_t>(ll);
    }
    return cat(cat(h, pat), data);
}

void songs(const fs::path &testdata) {
    std::vector<std::pair<std::string, Bytes>> smfs = {
        {"format0", small_song(0)}, {"format1", small_song(1)}, {"format2", small_song(2)}, {"system", system_song()}};
    // RIFF-wrapped: the reader finds the SMF inside.
    Bytes rmid = of("RIFF" + le32(static_cast<unsigned long>(small_song(1).size() + 12)) + "RMIDdata" +
                    le32(static_cast<unsigned long>(small_song(1).size())));
    // The RIFF size built above is the SMF's size plus 12: four bytes each for "RMID", "data" and
    // the length of the data chunk.
    smfs.push_back({"rmid", cat(rmid, small_song(1))});
    if (!testdata.empty() && fs::is_directory(testdata / "midi"))
        for (auto &e : fs::directory_iterator(testdata / "midi"))
            if (Bytes c = cut_smf(slurp_file(e.path()), 600); !c.empty()) smfs.push_back({"cut-" + e.path().stem().string(), c});
    for (auto &[name, b] : smfs) {
        // These seeds have no leading choice byte: lib_smf_fuzz parses its input from the first
        // byte on.
        add("smf_fuzz", name, b);
        add("lib_smf_fuzz", name, b);
    }

    modw::Module m = modw::simple();
    modw::Pattern &p = m.patterns[0];
    // Cells go by row and channel. The effects are set volume (C), pitch slide up (1), vibrato
    // (4), volume slide (A), speed (F) and, as E with 0x91, a retrigger on every tick.
    p.at(0, 0) = {1, 428, 0xC, 40};
    p.at(4, 1) = {1, 320, 0x1, 3};
    p.at(8, 2) = {1, 214, 0x4, 0x44};
    p.at(16, 3) = {1, 160, 0xA, 0x0F};
    p.at(32, 0) = {0, 0, 0xF, 3};
    p.at(48, 1) = {1, 428, 0xE, 0x91};
    m.samples[0].loop_start = 8;
    m.samples[0].loop_length = 16;
    add("mod_fuzz", "effects", modw::build(m));
    modw::Module eight = modw::simple(8);
    eight.tag = "8CHN";
    // Effect B with parameter 0 jumps back to the first order, so this song loops on itself. It
    // sits in the last of the eight channels.
    eight.patterns[0].at(0, 7) = {1, 428, 0xB, 0};
    add("mod_fuzz", "eight-channels", modw::build(eight));
    modw::Module two = modw::simple();
    two.song_length = 3;
    two.orders[1] = 1;
    two.orders[2] = 0;
    two.patterns.push_back(modw::Pattern());
    // Effect D breaks to a row of the next pattern whose number is written as decimal digits: 0x10
    // means row 10, not 16.
    two.patterns[1].at(0, 0) = {1, 856, 0xD, 0x10};
    two.cut_data = true;
    add("mod_fuzz", "two-patterns-cut", modw::build(two));
    if (!testdata.empty() && fs::is_directory(testdata / "mod"))
        for (auto &e : fs::directory_iterator(testdata / "mod"))
            if (Bytes c = cut_mod(slurp_file(e.path())); !c.empty()) add("mod_fuzz", "cut-" + e.path().stem().string(), c);

    for (bool v3 : {false, true}) {
        rcpw::Song s = rcpw::one_track(v3, {rcpw::note(60, 48, 40), rcpw::cmd(0xE2, 5, 0, 0),
                                            rcpw::note(64, 24, 20, 80), rcpw::cmd(0xE7, 100, 0, 12),
                                            rcpw::cmd(0xF9), rcpw::note(67, 24, 12), rcpw::cmd(0xF8, 2),
                                            rcpw::cmd(0xFE)});
        s.title = "seed";
        add("rcp_fuzz", v3 ? "g36-loop" : "rcp-loop", rcpw::build(s));
        rcpw::Song u = rcpw::one_track(v3, {rcpw::cmd(0x98, 0, 0, 0), rcpw::note(48, 96, 90),
                                            rcpw::cmd(0xEA, 40), rcpw::cmd(0xFC, 0, 0), rcpw::cmd(0xFE)}, 9);
        u.track_count = 36;
        // 0x83 and 0x84 have the top bit set and so are not exclusive data: the first starts the
        // checksum and the second puts it out. That is why the 0x41 written by hand in
        // small_song() is absent here.
        u.user_exclusive[0] = {0x41, 0x10, 0x42, 0x12, 0x83, 0x40, 0x00, 0x7F, 0x00, 0x84, 0xF7};
        add("rcp_fuzz", v3 ? "g36-exclusive" : "r36-exclusive", rcpw::build(u));
    }
}

// ---- Instruments.

gus::PatchSample sine_sample(uint8_t modes) {
    gus::PatchSample s;
    s.modes = modes;
    std::vector<int16_t> pts(400);
    // A step of 0.157 gives a period of about 40 points, so the 400 points hold ten periods.
    for (size_t i = 0; i < pts.size(); i++) pts[i] = static_cast<int16_t>(12000 * std::sin(i * 0.157));
    s.points(pts);
    // Loop points in a patch count bytes, so 16-bit samples double them: 200 and 600 instead of
    // 100 and 300. Either way the loop covers 200 points, five whole periods, and its ends meet
    // without a jump.
    int width = modes & gus::M16 ? 2 : 1;
    s.loop_start = 100 * width;
    s.loop_end = 300 * width;
    s.fractions = 0x21;
    return s;
}

// The first sample of a real patch, its data cut to 2048 bytes.
Bytes cut_patch(Bytes d) {
    // The file header takes 239 bytes and the first sample's header the next 96. Byte 198 holds
    // the number of samples and is set to 1 below, to match the data that is kept.
    if (d.size() < 239 + 96 || d[198] == 0) return {};
    d[198] = 1;
    uint8_t *sh = &d[239];
    // `get` and `put` read and write little-endian 32-bit fields at an offset in the sample
    // header: 8 is the data length, 12 the loop start and 16 the loop end.
    auto get = [&](int at) { return static_cast<uint32_t>(sh[at] | sh[at + 1] << 8 | sh[at + 2] << 16 | sh[at + 3] << 24); };
    auto put = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) sh[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    uint32_t len = std::min<uint32_t>(get(8), 2048);
    put(8, len);
    // The loop end is limited first because the next line limits the start by the stored end. That
    // keeps start <= end <= length: a sample of 9000 bytes looping from 3000 to 8000 ends up with
    // 2048 for all three.
    put(16, std::min(get(16), len));
    put(12, std::min(get(12), get(16)));
    d.resize(std::min<size_t>(d.size(), 239 + 96 + len));
    return d;
}

// A prefix of a real bank: its first presets, the instruments and samples
// they reach (each list cut after the highest index used, with a new
// terminal record) and the first 16 K points of sample data.
std::string cut_sf2(const Bytes &d, int presets) {
    std::string info;
    std::map<std::string, std::string> pdta;
    // Starts after "RIFF", the size and the form type. In a LIST chunk the size is at 4, the list
    // type at 8 and the first inner chunk at 12.
    for (size_t p = 12; p + 12 <= d.size();) {
        size_t n = d[p + 4] | d[p + 5] << 8 | d[p + 6] << 16 | static_cast<size_t>(d[p + 7]) << 24;
        size_t end = std::min(d.size(), p + 8 + n);
        std::string type(d.begin() + p + 8, d.begin() + p + 12);
        // INFO is kept with its own chunk header, so it can go into the new file as it is. The
        // pdta parts are stored without headers, since they are cut and wrapped again.
        if (type == "INFO") info = std::string(d.begin() + p, d.begin() + end);
        if (type == "pdta")
            for (size_t q = p + 12; q + 8 <= end;) {
                size_t m = d[q + 4] | d[q + 5] << 8 | d[q + 6] << 16 | static_cast<size_t>(d[q + 7]) << 24;
                pdta[std::string(d.begin() + q, d.begin() + q + 4)] =
                    std::string(d.begin() + q + 8, d.begin() + std::min(end, q + 8 + m));
                // RIFF pads chunks of odd length with one byte that the length does not count.
                // Without m & 1 the scan would lose its place after such a chunk.
                q += 8 + m + (m & 1);
            }
        p += 8 + n + (n & 1);
    }
    for (const char *id : {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"})
        if (!pdta.count(id)) return {};
    // The helpers below have no way to stop the function, so they clear this flag and return zero
    // or a shorter string. The work goes on with those values, and the result is thrown away at
    // the end.
    bool ok = true;
    auto u16 = [&](const std::string &c, size_t at) {
        if (at + 2 > c.size()) return ok = false, size_t{0};
        return static_cast<size_t>(static_cast<uint8_t>(c[at]) | static_cast<uint8_t>(c[at + 1]) << 8);
    };
    auto prefix = [&](const std::string &c, size_t n) {
        if (n > c.size()) ok = false;
        return c.substr(0, n);
    };
    // Makes the closing record of a list: the name, then zeros, with the bag index stored
    // little-endian at bag_at. A bag_at of 0 means the record has no such field, as for the sample
    // headers.
    auto terminal = [](const char *name, size_t size, size_t bag_at, size_t bag) {
        std::string r(size, '\0');
        memcpy(r.data(), name, strlen(name));
        if (bag_at) r[bag_at] = static_cast<char>(bag & 0xFF), r[bag_at + 1] = static_cast<char>(bag >> 8);
        return r;
    };
    // The highest index plus one that the generators [0, n) give `oper`.
    auto reach = [&](const std::string &gens, size_t n, size_t oper) {
        // A generator is four bytes, operator then amount. Amounts 0, 3 and 1 for `oper` give 4,
        // the number of records to keep; no match gives 0.
        size_t top = 0;
        for (size_t g = 0; g < n; g++)
            if (u16(gens, 4 * g) == oper) top = std::max(top, u16(gens, 4 * g + 2) + 1);
        return top;
    };
    auto &P = pdta;
    // The last record of phdr is a terminator, hence the minus one. For an empty phdr the
    // subtraction wraps to a huge number, k becomes `presets`, and the u16() read that follows
    // clears ok.
    size_t k = std::min<size_t>(static_cast<size_t>(presets), P["phdr"].size() / 38 - 1);
    // A record stores where its own bags start, so record k, the first one dropped, tells how many
    // bags the kept ones use. Bag pb gives the generator and modulator counts in the same way. If
    // preset 1 starts at bag 2, keeping one preset keeps bags 0 and 1.
    size_t pb = u16(P["phdr"], 38 * k + 24), pg = u16(P["pbag"], 4 * pb), pm = u16(P["pbag"], 4 * pb + 2);
    // Lists are cut only at their end, so the indexes in the kept generators stay right without
    // renumbering. The price is that lower instruments which no kept preset uses stay in as well.
    size_t insts = reach(P["pgen"], pg, sf2::G_instrument);
    size_t ib = u16(P["inst"], 22 * insts + 20), ig = u16(P["ibag"], 4 * ib), im = u16(P["ibag"], 4 * ib + 2);
    size_t samples = reach(P["igen"], ig, sf2::G_sampleID);
    // The bag lists keep one record more than is used, pb + 1 and ib + 1. That record already
    // holds the right end positions and serves as the terminator, while the other lists get a new
    // one.
    std::string out = sf2::chunk("phdr", prefix(P["phdr"], 38 * k) + terminal("EOP", 38, 24, pb)) +
                      sf2::chunk("pbag", prefix(P["pbag"], 4 * (pb + 1))) +
                      sf2::chunk("pmod", prefix(P["pmod"], 10 * pm) + std::string(10, '\0')) +
                      sf2::chunk("pgen", prefix(P["pgen"], 4 * pg) + std::string(4, '\0')) +
                      sf2::chunk("inst", prefix(P["inst"], 22 * insts) + terminal("EOI", 22, 20, ib)) +
                      sf2::chunk("ibag", prefix(P["ibag"], 4 * (ib + 1))) +
                      sf2::chunk("imod", prefix(P["imod"], 10 * im) + std::string(10, '\0')) +
                      sf2::chunk("igen", prefix(P["igen"], 4 * ig) + std::string(4, '\0')) +
                      sf2::chunk("shdr", prefix(P["shdr"], 46 * samples) + terminal("EOS", 46, 0, 0));
    // The sample data the first samples start with; later ones point past it.
    std::string smpl;
    // The 20 bytes skipped are the LIST header, the "sdta" type and the header of the inner chunk,
    // which is taken to be smpl. 32768 bytes are 16384 points of 16 bits.
    for (size_t p = 12; p + 20 <= d.size();) {
        size_t n = d[p + 4] | d[p + 5] << 8 | d[p + 6] << 16 | static_cast<size_t>(d[p + 7]) << 24;
        if (std::string(d.begin() + p + 8, d.begin() + p + 12) == "sdta")
            smpl = std::string(d.begin() + p + 20, d.begin() + std::min(d.size(), p + 20 + 32768));
        p += 8 + n + (n & 1);
    }
    if (!ok || info.empty()) return {};
    return sf2::chunk("RIFF", "sfbk" + info + sf2::list("sdta", sf2::chunk("smpl", smpl)) + sf2::list("pdta", out));
}

void instruments(const fs::path &testdata) {
    std::vector<std::pair<std::string, Bytes>> patches;
    gus::Patch looped;
    looped.samples = {sine_sample(gus::M16 | gus::MLOOP | gus::MENVELOPE | gus::MSUSTAIN)};
    patches.push_back({"looped16", gus::build(looped)});
    gus::Patch multi;
    multi.samples = {sine_sample(gus::MUNSIGNED | gus::MLOOP | gus::MPINGPONG),
                     sine_sample(gus::M16 | gus::MREVERSE | gus::MLOOP)};
    // Frequencies are in thousandths of a hertz, so this sample starts at 300 Hz, a little above
    // middle C.
    multi.samples[1].low_freq = 300000;
    multi.samples[1].vibrato_rate = 40, multi.samples[1].vibrato_depth = 20, multi.samples[1].tremolo_depth = 30;
    patches.push_back({"two-samples", gus::build(multi)});
    gus::Patch old;
    old.version100 = true;
    old.macbinary = true;
    old.samples = {sine_sample(0)};
    patches.push_back({"v100-macbinary", gus::build(old)});
    if (!testdata.empty())
        for (const char *f : {"freepats/Drum_000/032_Square_Click.pat", "freepats/Drum_000/035_Kick_1.pat",
                              "freepats/Tone_000/000_Acoustic_Grand_Piano.pat", "freepats/Tone_000/040_Violin.pat"})
            if (fs::exists(testdata / f))
                if (Bytes c = cut_patch(slurp_file(testdata / f)); !c.empty())
                    patches.push_back({"cut-" + fs::path(f).stem().string(), c});
    for (auto &[name, b] : patches) {
        // Both targets write their whole input out as the patch and take the load options from its
        // last byte. No choice byte is added here; the last byte of the patch does both jobs.
        add("gus_patch_fuzz", name, b);
        add("lib_patch_fuzz", name, b);
    }

    sf2::SampleDef sine;
    sine.data = sf2::sine(400, 40);
    sine.loop_start = 40, sine.loop_end = 360;
    using namespace sf2;
    add("sf2_fuzz", "simple", sf2::build(sf2::simple(sine, {gen(G_sampleModes, 1), range(G_keyRange, 0, 100)})));
    Font drums = sf2::simple(sine, {gen(G_pan, 200), gen(G_initialFilterFc, 4000), gen(G_initialFilterQ, 60),
                                    gen(G_overridingRootKey, 48), gen(G_coarseTune, 2)},
                             {gen(G_initialAttenuation, 60)}, 128, 0);
    // A first zone without a sampleID is the instrument's global zone, whose generators are
    // defaults for the zones after it. It has to be inserted at the front to count as one.
    drums.insts[0].zones.insert(drums.insts[0].zones.begin(), Zone{gen(G_freqVibLFO, -500), gen(G_vibLfoToPitch, 50)});
    add("sf2_fuzz", "drums-global-zone", sf2::build(drums));
    Font two = sf2::simple(sine);
    two.samples.push_back(sine);
    two.samples[1].type = 4;
    // SoundFont order within a zone: key range first, velocity range next, sampleID last.
    two.insts[0].zones.push_back(Zone{range(G_keyRange, 60, 127), range(G_velRange, 0, 64), gen(G_sampleID, 1)});
    two.presets.push_back(Preset{"second", 1, 0, {Zone{gen(G_instrument, 0)}}});
    add("sf2_fuzz", "two-presets", sf2::build(two));
    Font v1 = sf2::simple(sine);
    v1.version = 1;
    add("sf2_fuzz", "sbk", sf2::build(v1));
    if (!testdata.empty() && fs::exists(testdata / "sf2/TimGM6mb.sf2")) {
        Bytes bank = slurp_file(testdata / "sf2/TimGM6mb.sf2");
        for (int presets : {1, 2})
            if (std::string c = cut_sf2(bank, presets); !c.empty())
                add("sf2_fuzz", "cut-TimGM6mb-" + std::to_string(presets), c);
    }
}

// ---- Configuration texts and scripts.

void texts(const fs::path &testdata) {
    const std::vector<std::pair<std::string, std::string>> player = {
        {"banks", "dir /nonexistent\nbank 0\n0 piano.pat amp=120 pan=left note=60 keep=env strip=tail\n"
                  "1 piano.pat pan=-30 keep=loop strip=env\n# comment\ndrumset 0\n35 kick.pat pan=center\n"
                  "drumset 1\naltassign 42 44 46\nbank 1 0 organ.pat\ndrumset 0 36 kick2.pat amp=50\n"},
        {"soundfont", "soundfont /nonexistent/x.sf2 order=1 cutoff=0 reso=1 amp=80\nfont exclude 0 1\n"
                      "font order 1 0 2 5\nmap gs2gm 0 1 0 2\nmap xg 0 2 0 1\nsource /nonexistent/more.cfg\n"},
        {"extensions", "bank 0\ncomm 2 x.pat\nlevel 1 0 4 100\ntimeout 3 2\nprogbase 1\ncopybank 1 0\n"
                       "copydrumset 2 0\nundef 5\nopt -EFreverb=0\nopt -s 22050\nif 1\nbank 2\nelse\nbank 3\nendif\n"},
    };
    for (auto &[name, text] : player) add("config_fuzz", name, text);
    // The "errors" text uses 128 for a program and a drum set, one past the highest valid number,
    // 127.
    const std::vector<std::pair<std::string, std::string>> library = {
        {"banks", "dir /nonexistent\nbank 0\n0 piano.pat amp=100 pan=left note=40\n1 x keep=env keep=loop\n"
                  "drumset 3\n35 kick.pat amp=50 note=40 pan=right keep=env strip=tail strip=env strip=loop\n"},
        {"nesting", "# a comment\n\n   \nsource /nonexistent/a.cfg\ndefault piano.pat\nbank 1\n7 x pan=-100\n"},
        {"errors", "bank 0\n128 x\ndrumset 128\nhello world\nbank 0\n1 x amp=801 tune=3\n"},
    };
    for (auto &[name, text] : library) add("lib_config_fuzz", name, text);
    if (!testdata.empty() && fs::exists(testdata / "freepats/freepats.cfg")) {
        Bytes cfg = slurp_file(testdata / "freepats/freepats.cfg");
        add("config_fuzz", "freepats", cfg);
        add("lib_config_fuzz", "freepats", cfg);
    }

    // Ticks per quarter 480 (its high byte also places a signature of 4
    // beats at tick 96), then the bug emulation level.
    const std::vector<std::pair<std::string, std::string>> scripts = {
        {"timing", "@STARTUP(1);\n@WAIT(3);\n@COLOR(1);\n@WAIT(4,24);\n@COLOR(2);\n@REST(2,24);\n@OFFSET(2);\n"
                   "@WAIT(2);\n@END;\n@COLOR(3)\n"},
        {"text", "@STARTUP(1)\n@WMODE(11,1);\nab_\n|ab|c\n\\xy;\n\x82\xa0|\x82|x|\n@MESSAGE(hello)\n"
                 "@PAL(#0,000,FFF,F00,0F0,00F)\n@PLOAD(title.mag)\n@TCLS(0,1,1,80,25,32)\n"},
        {"commands", "@STARTUP(0)\n@COLOR(7);\n@LOCATE(10,5);\n@INKEY(2)\n@GCLS(1)\n@GON(1)\n@GSCREEN(0,1)\n"
                     "@FADE(0,1,10)\n@GCIRCLE(100,100,50,1,0)\n@REM(note)\n@PATH(img)\n@WAIT(1,-48)\n@ESC([2J)\n"},
    };
    int level = 0;
    for (auto &[name, text] : scripts) {
        add("wrd_fuzz", name, Bytes{0xE0, 0x01, 4, static_cast<uint8_t>(level)} + of(text));
        // The scripts get levels 0, 4 and 8 by their place in the list, so a script inserted
        // before others shifts the levels of those after it.
        level += 4;
    }
}

// ---- Archives, mail and decoders.

// Raw deflate data of `in` by our own compressor.
Bytes deflate_raw(const Bytes &in, int level) {
    // src holds a pointer to `in`, so both have to live until the handler is closed below.
    codec_fixture::Source src{&in};
    DeflateHandler d = open_deflate_handler(codec_fixture::source_read, &src, level);
    Bytes out;
    char buf[4096];
    long n;
    while ((n = zip_deflate(d, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    close_deflate_handler(d);
    return out;
}

void archives() {
    std::string midi = str(small_song(1)), text = "a member of text\n";
    Bytes sample = codec_fixture::sample_data(3000, 5);
    for (uint8_t isfile : {0, 1}) {
        std::string k = isfile ? "-file" : "-stream";
        // The 1024 zero bytes are the two empty 512-byte blocks that end a tar archive. The
        // leading byte, 0 or 1, gives the same archive once for each setting of the target's first
        // choice.
        add("tar_header_fuzz", "two" + k,
            std::string(1, static_cast<char>(isfile)) + tar_member("song.mid", midi) + tar_member("dir/", "", '5') +
                tar_member("b.txt", text) + std::string(1024, '\0'));
        add("zip_header_fuzz", "stored-deflated" + k,
            std::string(1, static_cast<char>(isfile)) + zip_local("song.mid", midi) +
                zip_local("s.bin", str(deflate_raw(sample, 6)), 8, 0, -1, static_cast<long>(sample.size())) +
                zip_end());
        // The closing zero byte stands where the next header's size would be, and a size of 0 ends
        // an LZH archive.
        add("lzh_header_fuzz", "levels" + k,
            std::string(1, static_cast<char>(isfile)) + lzh_level0("song.mid", "-lh0-", midi) +
                lzh_level2("b.txt", "-lh0-", text, "dir") + std::string(1, '\0'));
    }
    // The four data bytes and 508 zeros fill one 512-byte tar block.
    add("tar_header_fuzz", "signed-sum", "\1" + tar_header("x.mid", 4, '0', true) + "MThd" + std::string(508, '\0'));
    // Sizes in a descriptor after the data (flag 8, sizes 0 in the header).
    add("zip_header_fuzz", "data-descriptor",
        std::string(1, '\0') + zip_local("a.mid", midi, 0, 8, 0, 0) + le32(0x08074B50) + le32(0) +
            le32(static_cast<unsigned long>(midi.size())) + le32(static_cast<unsigned long>(midi.size())) +
            zip_local("d/", "", 0, 8, 0, 0) + le32(0x08074B50) + le32(0) + le32(0) + le32(0) + zip_end());
    add("lzh_header_fuzz", "level2-lh5", std::string(1, '\0') + lzh_level2("song.mid", "-lh5-", midi));

    std::string bin = pseudo_random_bytes(600, 7);
    // The first part covers the special cases of quoted-printable: hex digits in both cases, an
    // escaped equals sign (=3D) and a soft line break. The boundary parameter stands on a folded
    // header line and itself contains equals signs.
    std::string mime = "From: someone@example.org\nSubject: songs\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed;\n\tboundary=\"=-outer-=\"\n\npreamble\n"
                       "--=-outer-=\nContent-Type: text/plain; charset=utf-8\n"
                       "Content-Transfer-Encoding: quoted-printable\n"
                       "Content-Disposition: inline; filename=\"notes.txt\"\n\ncaf=C3=a9 =3D 100% and a =\nline\n"
                       "--=-outer-=\nContent-Type: audio/midi; name=\"a.mid\"\nContent-Transfer-Encoding: Base64\n\n" +
                       base64_text(midi) + "--=-outer-=--\nepilogue\n";
    std::string uu = "From: x@example.org\nSubject: uu\n\nHere:\nbegin 644 b.bin\n";
    // 45 bytes is a full uuencoded line. The 600 bytes make 13 of them and a last one of 15, so a
    // short line is covered as well.
    for (size_t i = 0; i < bin.size(); i += 45) uu += uu_line(bin.substr(i, 45));
    uu += "`\nend\n";
    // The 40 equal bytes give BinHex's run-length coding something to shorten, and the random
    // bytes after them do not repeat that way.
    std::string hqx = "From: x@example.org\nContent-Type: application/mac-binhex40; name=\"h.bin\"\n\n"
                      "(This file must be converted with BinHex 4.0)\n\n" +
                      binhex_text("h.bin", "runs" + std::string(40, 'r') + bin.substr(0, 100), "rsrc");
    for (uint8_t isfile : {0, 1}) {
        std::string k = isfile ? "-file" : "-stream";
        add("mime_fuzz", "multipart" + k, std::string(1, static_cast<char>(isfile)) + mime);
        add("mime_fuzz", "uuencoded" + k, std::string(1, static_cast<char>(isfile)) + uu);
        add("mime_fuzz", "binhex" + k, std::string(1, static_cast<char>(isfile)) + hqx);
    }

    // The first byte picks the kind (of six) and the read step.
    std::string uutext = "begin 644 b.bin\n" + uu_line(bin.substr(0, 45)) + uu_line(bin.substr(45, 20)) + "`\nend\n";
    // The kind is the byte modulo 6 and the step comes from the quotient: 0 + 6 * 3 = 18 is kind 0
    // with step 3.
    add("decode_streams_fuzz", "uu", Bytes{0 + 6 * 3} + of(uutext));
    add("decode_streams_fuzz", "uu-html", Bytes{1} + of("<p>begin 644 b&amp;c\n" + uu_line("&<>\"") + "`\nend\n"));
    add("decode_streams_fuzz", "base64", Bytes{2 + 6 * 5} + of(base64_text(bin)));
    add("decode_streams_fuzz", "quoted", Bytes{3} + of("caf=C3=a9 =3D 100% and a very long =\nline=20\r\n=XX end\n"));
    add("decode_streams_fuzz", "binhex-data", Bytes{4 + 6 * 8} + of(binhex_text("h", bin.substr(0, 300), "rs")));
    // 0x90 is the byte BinHex uses to mark a run, so fifty of them test a run of the marker
    // itself.
    add("decode_streams_fuzz", "binhex-whole", Bytes{5} + of(binhex_text("h", "runs" + std::string(50, '\x90'), "")));

    // Level and buffer choices, then the data.
    Bytes song = small_song(1);
    // Byte 5 means level 1 + 5 % 9 = 6. Its bits 4-5 and 6-7 are zero, which picks a one-byte
    // output buffer and reads of any length.
    add("deflate_fuzz", "text-level6", Bytes{5} + of(text + text + "abcabcabcabc"));
    add("deflate_fuzz", "song-level9-small-reads", Bytes{8 | 0x40 | 0x10} + song);
    add("deflate_fuzz", "sample-level1", Bytes{0 | 0x80 | 0x20} + sample);
    // The low three bits index the target's buffer sizes: 3 is 4096 bytes here, and the seeds
    // below use 0 for 1, 2 for 300 and 1 for 7.
    add("inflate_fuzz", "song", Bytes{3} + deflate_raw(song, 9));
    add("inflate_fuzz", "sample-fast", Bytes{0} + deflate_raw(sample, 1));
    // A stored block by hand: 0x01 marks the last block with type 0, then come the length 5 and
    // its complement 0xFFFA, both little-endian. The two must agree for the block to be valid.
    add("inflate_fuzz", "stored", Bytes{2, 0x01, 5, 0, 0xFA, 0xFF} + of("hello"));
    add("inflate_fuzz", "two-blocks", Bytes{1} + deflate_raw(codec_fixture::sample_data(70000, 3), 6));

    // Method, original size (3 bytes), buffer size, the member.
    auto member = [](uint8_t method, size_t orig, uint8_t buf, const Bytes &m) {
        // The target adds one to the buffer byte, so 255 means 256 bytes. The size is
        // little-endian: 4300 is 0x10CC and goes out as 0xCC, 0x10, 0x00.
        return cat(Bytes{method, static_cast<uint8_t>(orig), static_cast<uint8_t>(orig >> 8),
                         static_cast<uint8_t>(orig >> 16), buf},
                   m);
    };
    Bytes data = codec_fixture::sample_data(4000, 21);
    data.insert(data.end(), 300, 'r');
    for (bool lit : {true, false})
        for (bool w8 : {true, false}) {
            codec_fixture::Implode enc(lit, w8);
            enc.compress(data);
            // The encoder's own method number goes into the seed, so the decoder is opened for the
            // same literal and window choice the data was packed with.
            add("explode_fuzz", "method" + std::to_string(enc.method()),
                member(static_cast<uint8_t>(enc.method()), data.size(), 255, enc.bw.out));
        }
    using codec_fixture::Token;
    std::vector<Token> toks;
    for (uint8_t c : Bytes(data.begin(), data.begin() + 600)) toks.push_back(codec_fixture::lit(c));
    // The literals come first because a match can only copy what is already out. The second match
    // reaches 400 positions back, within the 600 literals and the 256 bytes before it. In all the
    // tokens expand to 600 + 256 + 20 = 876 bytes, the size the seeds declare.
    toks.push_back(codec_fixture::match(256, 0));
    toks.push_back(codec_fixture::match(20, 400));
    Bytes want = codec_fixture::expand(toks);
    // Index into the target's method list, positions and their count field.
    const struct {
        const char *name;
        uint8_t index;
        int np, pbit;
    } statics[] = {{"lh4", 4, 14, 4}, {"lh5", 5, 14, 4}, {"lh6", 10, 16, 5}, {"lh7", 11, 17, 5}};
    // The indexes 4, 5, 10 and 11 follow the order of METHODS in the LZH target, so reordering
    // that list would pair these blocks with the wrong decoder. Counts up to 14 fit a four-bit
    // field; 16 and 17 need five.
    for (auto &s : statics) {
        codec_fixture::MsbBitWriter bw;
        codec_fixture::put_st1_block(bw, toks, s.np, s.pbit);
        add("lzh_fuzz", s.name, member(s.index, want.size(), 100, bw.out));
    }
    add("lzh_fuzz", "lh0", member(0, 40, 7, of(text + text)));
    add("lzh_fuzz", "lz4", member(8, 17, 255, of(text)));
}

// ---- Texts in the Japanese codes, event arrays and cache scripts.

std::string iconv_to(const std::string &utf8, const char *code) {
    iconv_t cd = iconv_open(code, "UTF-8");
    // An unknown code gives an empty string, and the caller then leaves the seed out. So the
    // corpus can differ with the iconv of the machine.
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 8 + 16, '\0');
    char *ip = const_cast<char *>(utf8.data()), *op = out.data();
    size_t il = utf8.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    // The call without input writes the closing escape sequence that a code with shift states,
    // such as ISO-2022-JP, needs to return to ASCII. It has to come before `ol` is used to trim
    // the output.
    iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - ol);
    return out;
}

void others() {
    // "Hello, song title (half-width kana)": kanji, kana, ASCII, half-width kana.
    const std::string text = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF song \xE6\x9B\xB2\xE5\x90\x8D"
                             " \xEF\xBD\xB6\xEF\xBE\x85";
    // icode (bits 0-1), ocode (bits 2-4), unbounded (bit 5); capacity.
    const struct {
        const char *name, *code;
        // The first row's 1 | 2 << 2 is 9: the target reads input code 1 (EUC) and output code 2
        // (SJIS). It masks the capacity to seven bits, so 127 is the largest.
        uint8_t choice, cap;
    } codes[] = {{"euc-to-sjis", "EUC-JP", 1 | 2 << 2, 100},
                 {"sjis-to-jis", "SHIFT_JIS", 2 | 4 << 2 | 0x20, 0},
                 {"jis-to-euc", "ISO-2022-JP", 3 | 0 << 2, 24},
                 {"guess-sjis-to-jisk", "SHIFT_JIS", 0 | 5 << 2 | 0x20, 0}};
    for (auto &c : codes) {
        // ISO-2022-JP has no half-width kana, so the last seven bytes are dropped: a space and two
        // kana of three bytes each. Otherwise the conversion would fail and the seed would be
        // lost.
        std::string t = iconv_to(c.code == std::string("ISO-2022-JP") ? text.substr(0, text.size() - 7) : text, c.code);
        if (!t.empty()) add("nkf_fuzz", c.name, Bytes{c.choice, c.cap} + of(t));
    }

    // Voices, then events of five bytes: time step, type, channel, a, b.
    auto events = [](uint8_t voices, std::vector<std::array<uint8_t, 5>> ev) {
        // The target plays with 1 + byte % 64 voices, so 16 gives 17, and it adds eight times the
        // step to the event time: a step of 20 moves it by 160.
        Bytes b{voices};
        for (auto &e : ev) b.insert(b.end(), e.begin(), e.end());
        return b;
    };
    add("engine_events_fuzz", "notes",
        events(16, {{0, ME_PROGRAM, 0, 1, 0},   {0, ME_MAINVOLUME, 0, 100, 0}, {0, ME_NOTEON, 0, 60, 100},
                    {0, ME_NOTEON, 0, 64, 90},  {20, ME_PITCHWHEEL, 0, 0, 80}, {20, ME_NOTEOFF, 0, 60, 0},
                    {0, ME_NOTEON, 9, 36, 120}, {30, ME_NOTEOFF, 0, 64, 0},    {10, ME_NOTEOFF, 9, 36, 0}}));
    // The 4 gives five voices, and six notes start here without a note-off, so the last one can
    // find them all taken.
    add("engine_events_fuzz", "controls",
        events(4, {{0, ME_SUSTAIN, 1, 127, 0},   {0, ME_NOTEON, 1, 50, 90},   {5, ME_NOTEON, 1, 52, 90},
                   {5, ME_NOTEON, 1, 55, 90},    {5, ME_NOTEON, 1, 57, 90},   {5, ME_NOTEON, 1, 59, 90},
                   {10, ME_MODULATION_WHEEL, 1, 100, 0}, {10, ME_PAN, 1, 0, 0}, {10, ME_SUSTAIN, 1, 0, 0},
                   {0, ME_PORTAMENTO_TIME_MSB, 1, 20, 0}, {0, ME_PORTAMENTO, 1, 127, 0}, {5, ME_NOTEON, 1, 70, 90},
                   {40, ME_ALL_NOTES_OFF, 1, 0, 0}}));
    add("engine_events_fuzz", "system",
        events(32, {{0, ME_RESET, 0, 1, 0},        {0, ME_DRUMPART, 2, 1, 0}, {0, ME_NOTEON, 2, 40, 100},
                    {0, ME_TEMPO, 0, 0x07, 0xA1},  {0, ME_RPN_MSB, 0, 0, 0},  {0, ME_RPN_LSB, 0, 0, 0},
                    {0, ME_DATA_ENTRY_MSB, 0, 12, 0}, {0, ME_NOTEON, 0, 72, 80}, {8, ME_PITCHWHEEL, 0, 127, 127},
                    {8, ME_MASTER_VOLUME, 0, 0, 60}, {8, ME_KEYSHIFT, 0, 70, 0}, {30, ME_ALL_SOUNDS_OFF, 0, 0, 0}}));

    // Operations (three bytes: kind, argument), then the payload.
    auto script = [](std::vector<std::array<uint8_t, 3>> ops, const std::string &payload) {
        // The count is a single byte, so a script can hold at most 255 operations.
        Bytes b{static_cast<uint8_t>(ops.size())};
        for (auto &o : ops) b.insert(b.end(), o.begin(), o.end());
        return cat(b, of(payload));
    };
    // Covers an empty line and a last line without a newline.
    std::string lines = "first line\nsecond, a longer line\n\nlast without end";
    add("stream_cache_fuzz", "reads-and-seeks",
        script({{0, 10, 0}, {1, 0, 0}, {4, 0, 0}, {0, 200, 0}, {4, 4 * 20 + 1, 0}, {2, 0, 0}, {0, 5, 0}}, lines));
    add("stream_cache_fuzz", "lines-and-limit",
        script({{3, 20, 0}, {5, 100, 0}, {3, 5, 0}, {3, 200, 0}, {4, 2, 0}, {0, 30, 0}}, lines));
    add("stream_cache_fuzz", "disable",
        script({{0, 3, 0}, {4, 4 * 10, 0}, {6, 0, 0}, {0, 50, 0}, {1, 0, 0}, {3, 10, 0}}, lines + lines));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUT_DIR [TESTDATA_DIR]\n", argv[0]);
        return 2;
    }
    fs::path out = argv[1];
    // A second argument that is not a folder is treated as if it were not given: the real-file
    // seeds are left out without a message.
    fs::path testdata = argc > 2 && fs::is_directory(argv[2]) ? fs::path(argv[2]) : fs::path();
    songs(testdata);
    instruments(testdata);
    texts(testdata);
    archives();
    others();
    std::error_code ec;
    // Deletes everything under OUT_DIR, so seeds that are no longer made do not linger and other
    // files there are lost too. It runs after the seeds are built, so test data is read before
    // anything is removed. An error is ignored here; a missing folder is normal on a first run.
    fs::remove_all(out, ec);
    for (auto &[target, seeds] : corpus) {
        fs::create_directories(out / target);
        for (auto &[name, bytes] : seeds) {
            std::ofstream f(out / target / name, std::ios::binary);
            f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // This also catches a file that could not be opened, since writing to a failed stream
            // leaves it failed.
            if (!f) {
                fprintf(stderr, "%s: cannot write %s\n", argv[0], (out / target / name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
