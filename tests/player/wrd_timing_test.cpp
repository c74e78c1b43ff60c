// WRD scripts end to end: a song file and its script beside it, played
// through a device that reports its own timing; the tracer gets each
// command at the sample the script puts it, and a seek past commands sends
// them again between the skip codes.
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "player/wrd/wrd_dispatch.h"
#include "player/wrd/wrd_reader.h"
#include "smf_builder.h"
#include "streams/url_file.h"
#include "timed_device.h"

using namespace enginetest;

namespace {

struct Applied {
    int cmd;
    std::vector<int32> args;
    int32 sample;
};
std::vector<Applied> applied;

void record_apply(int cmd, int argc, int32 *args) {
    applied.push_back({cmd, std::vector<int32>(args, args + argc), current_sample});
}

struct WrdTiming : TimedEngineTest {
    TempDir dir;
    WrdtMode rec{};
    WrdtMode *saved_wrdt = wrdt;
    void SetUp() override {
        TimedEngineTest::SetUp();
        url_add_module(&URL_module_file);
        rec = null_wrdt_mode;
        rec.id_name = "recorder";
        rec.id_character = 'r';
        rec.opened = 1;
        rec.apply = record_apply;
        wrdt = &rec;
        applied.clear();
    }
    void TearDown() override {
        wrdt = saved_wrdt;
        TimedEngineTest::TearDown();
    }
    // 96 ticks a quarter at 120 beats a minute: a 4/4 bar (384 ticks) is
    // two seconds, 16000 frames.  One note holds for three bars.
    std::string write_song() {
        smf::Track t;
        t.tempo(0, 500000).on(0, 0, 60, 100).off(3 * 384, 0, 60).end();
        smf::Bytes b = smf::file(0, 96, {t});
        return dir.file("song.mid", std::string(b.begin(), b.end()));
    }
    // The commands, without the skip pairs of flushes that had nothing to
    // send (the engine flushes the trace queue at a song's start and end).
    std::vector<int> codes() {
        std::vector<Applied> kept;
        for (const Applied &a : applied) {
            if (a.cmd == WCMD_SKIP_END && !kept.empty() && kept.back().cmd == WCMD_SKIP_BEGIN) kept.pop_back();
            else kept.push_back(a);
        }
        applied = kept;
        std::vector<int> c;
        for (const Applied &a : applied) c.push_back(a.cmd);
        return c;
    }
    const Applied *find(int cmd) const {
        for (const Applied &a : applied)
            if (a.cmd == cmd) return &a;
        return nullptr;
    }
};

TEST_F(WrdTiming, CommandsReachTheTracerAtTheirSamples) {
    std::string song = write_song();
    dir.file("song.wrd", "@STARTUP(1)\n@LOCATE(10,3)\nla\n");
    play_midi_file(song.data());
    EXPECT_EQ(readmidi_wrd_mode, 1);
    EXPECT_EQ(codes(), (std::vector<int>{WCMD_STARTUP, WCMD_LOCATE, WCMD_TEXT, WCMD_NEWLINE}));
    const Applied *startup = find(WCMD_STARTUP), *locate = find(WCMD_LOCATE), *text = find(WCMD_TEXT);
    ASSERT_TRUE(startup && locate && text);
    EXPECT_EQ(startup->args, (std::vector<int32>{1}));
    EXPECT_EQ(locate->args, (std::vector<int32>{10, 3}));
    EXPECT_NEAR(startup->sample, 0, 2);
    EXPECT_NEAR(locate->sample, 16000, 2);
    EXPECT_NEAR(text->sample, 32000, 2);
    ASSERT_EQ(text->args.size(), 1u);
    const char *s = event2string(text->args[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s + 1, "la");
}

TEST_F(WrdTiming, ASeekSendsThePassedCommandsBetweenTheSkipCodes) {
    std::string song = write_song();
    dir.file("song.wrd", "@STARTUP(1)\n@COLOR(2)\n@COLOR(3)\n");
    script.at_read[3] = {CMD_FORWARD, 20000};  // in the first bar, to past the first colour
    play_midi_file(song.data());
    // The seek replays what it passes: the start-up and the first colour.
    EXPECT_EQ(codes(), (std::vector<int>{WCMD_STARTUP, WCMD_SKIP_BEGIN, WCMD_STARTUP, WCMD_COLOR, WCMD_SKIP_END,
                                         WCMD_COLOR}));
    ASSERT_EQ(applied.size(), 6u);
    EXPECT_EQ(applied[1].args, (std::vector<int32>{32767}));
    EXPECT_EQ(applied[3].args, (std::vector<int32>{2}));
    EXPECT_EQ(applied[4].args, (std::vector<int32>{32767}));
    EXPECT_EQ(applied[5].args, (std::vector<int32>{3}));
    EXPECT_NEAR(applied[5].sample, 32000, 2);
}

TEST_F(WrdTiming, WithoutTimingNoScriptIsRead) {
    std::string song = write_song();
    dir.file("song.wrd", "@STARTUP(1)\n@COLOR(2)\n");
    capture_mode.rate = TIMED_RATE;
    play_mode = &capture_mode;
    aq_setup();
    play_midi_file(song.data());
    EXPECT_EQ(readmidi_wrd_mode, 0);
    EXPECT_TRUE(codes().empty());
}

}  // namespace
