// The WRD path list a tracer searches for what a script names.
#include <gtest/gtest.h>

#include <vector>

#include "common/temp_dir.h"
#include "player/song/event_list.h"
#include "player/wrd/wrd_path.h"
#include "tests/player/message_capture.h"

namespace {

// Builds the path list from the default paths and the song's own place, adds to it and then opens
// files along it. The defaults and current_file_info must be set before wrd_init_path(), which
// reads them. These are globals, so TearDown empties both lists and clears the song.
struct PathList : ::testing::Test {
    capture::Scope scope;
    TempDir dir;
    void TearDown() override {
        delete_string_table(&default_path_list);
        delete_string_table(&path_list);
        current_file_info = nullptr;
    }
    std::vector<std::string> entries() {
        std::vector<std::string> v;
        for (StringTableEntry *e = path_list.head; e; e = e->next) v.push_back(e->string);
        return v;
    }
};

TEST_F(PathList, SongInAnArchive) {
    wrd_add_default_path("/pics");
    wrd_add_default_path("/pics");  // the defaults keep duplicates; the list does not
    char song[] = "a/b.tar#c/d.mid";
    current_file_info = get_midi_file_info(song, 1);
    wrd_init_path();
    EXPECT_EQ(entries(), (std::vector<std::string>{"/pics", "a/b.tar#", "a/b.tar#c/"}));
    // A length of 3 takes just "gfx" from the text, and 0 takes the whole string, so the second
    // call adds nothing new. In an archive a path goes in twice, plain and behind the archive's
    // name.
    wrd_add_path("gfx/xyz", 3);
    wrd_add_path("gfx", 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{"/pics", "a/b.tar#", "a/b.tar#c/", "gfx", "a/b.tar#gfx"}));
}

TEST_F(PathList, PlainSong) {
    std::string song = dir.path + "/s.mid";
    current_file_info = get_midi_file_info(song.data(), 1);
    wrd_init_path();
    EXPECT_EQ(entries(), (std::vector<std::string>{dir.path + "/"}));
    wrd_add_path("sub", 0);
    EXPECT_EQ(entries(), (std::vector<std::string>{dir.path + "/", "sub"}));
}

TEST_F(PathList, OpensAlongTheList) {
    mkdir((dir.path + "/sub").c_str(), 0755);
    dir.file("sub/pic.mag", "x");
    // The song's own folder does not hold the picture, so the search must go on to the added path.
    char song[] = "nowhere/s.mid";
    current_file_info = get_midi_file_info(song, 1);
    wrd_init_path();
    wrd_add_path((dir.path + "/sub").c_str(), 0);
    InputFile *tf = wrd_open_file("pic.mag");
    ASSERT_NE(tf, nullptr);
    close_file(tf);
    EXPECT_EQ(wrd_open_file("none.mag"), nullptr);
    std::string whole = dir.path + "/sub/pic.mag";
    tf = wrd_open_file(whole.c_str());  // the name by itself comes last
    ASSERT_NE(tf, nullptr);
    close_file(tf);
}

}  // namespace
