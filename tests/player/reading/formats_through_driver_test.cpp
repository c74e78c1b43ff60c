// The reading driver picks the reader by a file's contents and name: a
// Recomposer song and a module read through it as a song does.
#include <gtest/gtest.h>

#include <cstring>

#include "player/instruments/instrument.h"
#include "tests/player/mod_writer.h"
#include "tests/player/rcp_writer.h"
#include "tests/player/reading/read_song_bytes.h"

namespace {

struct FormatsThroughTheDriver : SongTest {
    void SetUp() override { song_test_setup(); }
    void TearDown() override {
        free_special_patch(-1);
        SongTest::TearDown();
    }
};

TEST_F(FormatsThroughTheDriver, ARecomposerSongIsPickedByItsContents) {
    rcpw::Song s = rcpw::one_track(false, {rcpw::note(60, 48, 24), rcpw::note(64, 48, 24)});
    rcpw::Bytes b = rcpw::build(s);
    strcpy(current_filename, "song.rcp");
    std::vector<MidiEvent> ev = read_song_bytes(b);
    ASSERT_FALSE(ev.empty());
    std::vector<MidiEvent> on = of_type(ev, ME_NOTEON);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_NEAR(on[1].time, 22050, 2);  // a quarter note at 120 beats a minute
}

TEST_F(FormatsThroughTheDriver, AModuleNameReadsAsASong) {
    modw::Module m = modw::simple();
    m.name = "a twenty-char name!!";
    m.patterns[0].at(0, 0) = {1, 428, 0, 0};
    modw::Bytes b = modw::build(m);
    strcpy(current_filename, "test.mod");
    int32 samples = 0;
    ASSERT_FALSE(read_song_bytes(b, &samples).empty());
    EXPECT_STREQ(current_file_info->title, "a twenty-char name!");
    EXPECT_EQ(current_file_info->smf_format, 0);
    // 64 rows of 6 ticks at 50 ticks a second plus the tail.
    double seconds = (384 + static_cast<int>(64 * 856 / 7159090.5 * 100)) / 50.0;
    EXPECT_NEAR(samples, seconds * 44100, 44100 * 0.01);
}

}  // namespace
