// The freepats set read through its own configuration: every program and
// drum note it names loads without a message, and loaded samples agree with
// the patch files as read here by a separate minimal parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/config_reader.h"
#include "player/instruments/instrument.h"
#include "player/message_capture.h"
#include "streams/input_file.h"

namespace {

const std::string freepats = std::string(LARKSPIN_TESTDATA) + "/freepats";

// Lengths and loop points are byte counts, as the patch file holds them; the test turns them into
// sample points before comparing.
struct FileSample {
    int rate, root;
    long length, loop_start, loop_end;
    int fractions, modes;
};

// The sample headers of one patch file, read straight from its bytes.
std::vector<FileSample> read_headers(const std::string &path) {
    std::vector<FileSample> out;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives an empty list, which the caller's comparison of sample
    // counts catches.
    if (!f) return out;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    // Joins four bytes, lowest first. The casts keep a top byte of 0x80 or more from shifting into
    // the sign of an int. It checks no bounds, so callers must know that at + 3 is inside b.
    auto u32 = [&](size_t at) {
        return static_cast<long>(static_cast<unsigned long>(b[at]) | static_cast<unsigned long>(b[at + 1]) << 8 |
                                 static_cast<unsigned long>(b[at + 2]) << 16 | static_cast<unsigned long>(b[at + 3]) << 24);
    };
    if (b.size() < 239) return out;
    size_t pos = 239;
    // Byte 198 holds the sample count. A file cut short ends the loop early, giving fewer entries
    // than that count.
    for (int i = 0; i < b[198] && pos + 96 <= b.size(); i++) {
        FileSample s;
        s.fractions = b[pos + 7];
        s.length = u32(pos + 8);
        s.loop_start = u32(pos + 12);
        s.loop_end = u32(pos + 16);
        s.rate = b[pos + 20] | b[pos + 21] << 8;
        s.root = static_cast<int>(u32(pos + 30));
        s.modes = b[pos + 55];
        out.push_back(s);
        // The sample data follows its 96-byte header, so a first sample of 1000 bytes puts the
        // next header at 239 + 96 + 1000 = 1335.
        pos += 96 + s.length;
    }
    return out;
}

}  // namespace

TEST(Freepats, EveryNamedInstrumentLoadsCleanly) {
    capture::Scope scope;
    std::string dir = freepats;
    // The folder must be on the search path before the configuration is read by its bare name.
    add_to_pathlist(dir.data());
    char cfg[] = "freepats.cfg";
    ASSERT_EQ(read_config_file(cfg, 0), 0) << capture::errors_and_warnings();

    int named = 0;
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank)
                for (auto &t : bank->tone)
                    if (t.name) {
                        // Marks the slot as wanted, so that load_missing_instruments has it to
                        // load.
                        t.instrument = INSTRUMENT_PENDING;
                        named++;
                    }
    EXPECT_GT(named, 100);
    // Drops what reading the configuration reported, so the check below sees only messages from
    // loading.
    capture::messages().clear();
    EXPECT_EQ(load_missing_instruments(nullptr), 0);
    EXPECT_EQ(capture::errors_and_warnings(), "");
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank)
                for (auto &t : bank->tone) {
                    if (t.name) {
                        EXPECT_TRUE(is_real_instrument(t.instrument)) << t.name;
                    }
                }

    // Melodic programs keep their loops; compare them with the files.
    for (int prog : {0, 24, 40, 73}) {
        const ToneSlot &t = tonebank[0]->tone[prog];
        ASSERT_NE(t.name, nullptr) << prog;
        std::vector<FileSample> fs = read_headers(freepats + "/" + t.name);
        Instrument *ip = t.instrument;
        // Must stop the test on a mismatch, since fs is indexed by the instrument's sample number
        // below.
        ASSERT_EQ(static_cast<size_t>(ip->samples), fs.size()) << t.name;
        for (int i = 0; i < ip->samples; i++) {
            const Sample &s = ip->sample[i];
            const FileSample &f = fs[i];
            // For 1000 bytes, 16-bit data gives 1000 * 1 / 2 = 500 points and 8-bit data 1000 * 2
            // / 2 = 1000.
            int scale = (f.modes & 1) ? 1 : 2;  // 8-bit data doubles
            long points = f.length * scale / 2;
            EXPECT_EQ(s.sample_rate, f.rate) << t.name << " " << i;
            EXPECT_EQ(s.root_freq, f.root) << t.name << " " << i;
            EXPECT_EQ(s.data_length, points * 4096) << t.name << " " << i;
            if (!(f.modes & 0x10)) {
                // Positions carry 12 fraction bits, so a sixteenth of a point is 256. With 16-bit
                // data, a loop start of 100 bytes and fractions 0x38, the start is 50 * 4096 + 8 *
                // 256 = 206848; the high nibble, 3, adds 768 to the end.
                EXPECT_EQ(s.loop_start, f.loop_start * scale / 2 * 4096 + (f.fractions & 15) * 256) << t.name << " " << i;
                EXPECT_EQ(s.loop_end, f.loop_end * scale / 2 * 4096 + (f.fractions >> 4) * 256) << t.name << " " << i;
            }
            EXPECT_EQ((s.modes & SMODE_LOOPING) != 0, (f.modes & 0x04) != 0) << t.name << " " << i;
        }
    }
    free_instruments(0);
}
