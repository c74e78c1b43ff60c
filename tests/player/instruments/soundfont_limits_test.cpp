// SoundFont banks built to multiply memory: headers and zones that point
// back into the bag and generator lists, and presets whose zones multiply
// with their instrument's zones and a drum kit's keys.  The bank must load
// in bounded memory and time, with a warning for what it leaves out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "player/instruments/soundfont.h"
#include "player/instruments/soundfont_parser.h"
#include "player/message_capture.h"
#include "player/sf2_writer.h"

using namespace sf2;

namespace {

// Sets the bag index of phdr record i (in the pdta body).
void set_preset_bag(std::string &pdta, int i, uint16_t bag) {
    size_t at = pdta.find("phdr") + 8 + 38 * static_cast<size_t>(i) + 24;
    pdta[at] = static_cast<char>(bag & 0xFF);
    pdta[at + 1] = static_cast<char>(bag >> 8);
}

// Sets the generator index of ibag record i.
void set_inst_bag_gen(std::string &pdta, int i, uint16_t gen_index) {
    size_t at = pdta.find("ibag") + 8 + 4 * static_cast<size_t>(i);
    pdta[at] = static_cast<char>(gen_index & 0xFF);
    pdta[at + 1] = static_cast<char>(gen_index >> 8);
}

long status_kb(const char *field) {
    FILE *fp = fopen("/proc/self/status", "r");
    if (!fp) return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, fp))
        if (!strncmp(line, field, n) && line[n] == ':') v = atol(line + n + 1);
    fclose(fp);
    return v;
}

int messages_with(const std::string &text) {
    int n = 0;
    for (auto &m : capture::messages()) n += m.text.find(text) != std::string::npos;
    return n;
}

struct SoundFontLimits : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    void TearDown() override { free_soundfonts(); }
    int parse(const std::string &bytes, SoundFontInfo &info) {
        InputFile *tf = open_with_mem(const_cast<char *>(bytes.data()), static_cast<long>(bytes.size()), 0);
        int rc = load_soundfont(&info, tf, "mem.sf2");
        close_file(tf);
        return rc;
    }
};

TEST_F(SoundFontLimits, HeadersAndZonesThatPointBackwardsAreSkipped) {
    // Four presets of two zones each and one instrument of four zones, then
    // indices bent backwards: every header or zone that starts below where
    // the one before it ended is refused, the others keep their zones.
    Font f;
    f.samples.push_back(SampleDef{"s", sine(200, 50), 0, 0});
    Zone pz = {gen(G_instrument, 0)};
    for (int i = 0; i < 4; i++) f.presets.push_back(Preset{"p" + std::to_string(i), static_cast<uint16_t>(i), 0, {pz, pz}});
    Zone iz = {range(G_keyRange, 0, 127), gen(G_sampleID, 0)};
    f.insts.push_back(Inst{"i", {iz, iz, iz, iz}});
    f.damage_pdta = [](std::string &pdta) {
        // Preset bags 0, 2, 0, 2 (then the terminal 8): presets 1 and 2 go
        // back, preset 3 starts where preset 0 ended and keeps bags 2..7.
        set_preset_bag(pdta, 2, 0);
        set_preset_bag(pdta, 3, 2);
        // Instrument bag generators 0, 2, 0, 2, 8: zone 1 goes back.
        set_inst_bag_gen(pdta, 2, 0);
        set_inst_bag_gen(pdta, 3, 2);
    };
    SoundFontInfo info;
    ASSERT_EQ(parse(build(f), info), 0);
    ASSERT_EQ(info.presets.size(), 5u);
    size_t want[] = {2, 0, 0, 6};
    for (int i = 0; i < 4; i++) EXPECT_EQ(info.presets[i].layers.size(), want[i]) << "preset " << i;
    ASSERT_EQ(info.instruments.size(), 2u);
    EXPECT_EQ(info.instruments[0].layers.size(), 1u) << "zones stop at the first one that goes back";
    EXPECT_TRUE(capture::has("mem.sf2: illegal layer numbers -2")) << capture::errors_and_warnings();
    EXPECT_TRUE(capture::has("mem.sf2: illegal list numbers -2")) << capture::errors_and_warnings();
}

TEST_F(SoundFontLimits, MultiplyingBankLoadsInBoundedMemoryAndTime) {
    // 40 drum presets whose bags alternate 0, 200 (so each of 20 would take
    // all 200 preset zones), each zone reaching an instrument of 200 zones
    // that cover all 128 keys: about 10^8 zones from a file of a few KB.
    Font f;
    f.samples.push_back(SampleDef{"s", sine(200, 50), 0, 0});
    Zone iz = {range(G_keyRange, 0, 127), gen(G_sampleID, 0)};
    f.insts.push_back(Inst{"i", std::vector<Zone>(200, iz)});
    f.presets.push_back(Preset{"kit", 0, 128, std::vector<Zone>(200, Zone{gen(G_instrument, 0)})});
    for (int i = 1; i < 40; i++) f.presets.push_back(Preset{"kit", 0, 128, {}});
    f.damage_pdta = [](std::string &pdta) {
        for (int i = 0; i < 40; i++) set_preset_bag(pdta, i, i % 2 ? 200 : 0);
    };
    std::string bytes = build(f);
    ASSERT_LT(bytes.size(), 8192u);
    std::string path = tmp.path + "/multiply.sf2";
    ASSERT_TRUE(write_file(path, bytes));

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // At most 30 s and 1 GB more address space than the child starts
        // with; the bank's own need is a few tens of MB.
        alarm(30);
        long vm_kb = status_kb("VmSize"), rss_kb = status_kb("VmRSS");
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(vm_kb + (1L << 20)) * 1024;
        if (vm_kb < 0 || rss_kb < 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
        add_soundfont(const_cast<char *>(path.c_str()), -1, -1, -1, -1);
        init_load_soundfont();
        Instrument *ip = load_soundfont_inst(0, 128, 0, 60);
        if (!ip || ip->samples <= 0) _exit(3);
        free_instrument(ip);
        free_soundfonts();
        // The sanitizers' allocator keeps its memory inside a reservation
        // the address-space limit does not see: the peak tells the rest.
        if (status_kb("VmHWM") - rss_kb > 256L * 1024) _exit(4);
        if (!capture::has("makes more zones than 16384 (the rest skipped)")) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2 setup, 3 no instrument, 4 memory peak, 5 no warning";
}

TEST_F(SoundFontLimits, TheWholeFontIsLimitedToo) {
    // 20 kits, each reaching the per-preset limit: the font's own limit
    // stops the later ones, which stay silent, with one warning.
    Font f;
    f.samples.push_back(SampleDef{"s", sine(200, 50), 0, 0});
    Zone iz = {range(G_keyRange, 0, 127), gen(G_sampleID, 0)};
    // Kits other than 0 never take instrument 0: it is a placeholder here.
    f.insts.push_back(Inst{"unused", {iz}});
    f.insts.push_back(Inst{"i", std::vector<Zone>(200, iz)});
    for (int i = 0; i < 20; i++)
        f.presets.push_back(Preset{"kit" + std::to_string(i), static_cast<uint16_t>(i), 128, {{gen(G_instrument, 1)}}});
    std::string path = tmp.path + "/kits.sf2";
    ASSERT_TRUE(write_file(path, build(f)));
    add_soundfont(const_cast<char *>(path.c_str()), -1, -1, -1, -1);
    init_load_soundfont();
    EXPECT_EQ(messages_with("makes more zones than 16384"), 16);
    EXPECT_EQ(messages_with("the font makes more zones than 262144 (from preset kit16 on, skipped)"), 1);
    Instrument *first = load_soundfont_inst(0, 128, 0, 60), *last = load_soundfont_inst(0, 128, 19, 60);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples, 16384 / 128);
    free_instrument(first);
    EXPECT_FALSE(last);
}

}  // namespace
