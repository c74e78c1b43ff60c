// The note frequency table loader: tokens, comment lines, the 128-entry
// limit, and a file that cannot be opened.
#include <gtest/gtest.h>

#include <array>

#include "common/temp_dir.h"
#include "player/song/freq_table_loader.h"
#include "player/common/tables.h"
#include "tests/player/message_capture.h"

namespace {

struct FreqTable : ::testing::Test {
    capture::Scope scope;
    TempDir tmp;
    std::array<int32, 128> saved;
    void SetUp() override {
        std::copy(freq_table, freq_table + 128, saved.begin());
        fill();
    }
    static void fill(void) {
        for (int i = 0; i < 128; i++) freq_table[i] = 1000 + i;
    }
    void TearDown() override { std::copy(saved.begin(), saved.end(), freq_table); }
    int32 load(const std::string &content) {
        std::string p = tmp.file("table.txt", content);
        return load_table(p.data());
    }
};

}  // namespace

TEST_F(FreqTable, Cases) {
    struct Case {
        const char *content;
        std::vector<int32> first;  // entries 0.. after loading
        int32 untouched_from;      // entries from here keep 1000 + i
    };
    const Case cases[] = {
        {"440000, 466164", {440000, 466164}, 2},
        {"1 2\n3,4\n\n5", {1, 2, 3, 4, 5}, 5},
        {"7 # a comment\n8", {8}, 1},  // the whole line with '#' is skipped
        {"abc 9", {0, 9}, 2},           // a token of letters is 0
        {"-5 +6 12x", {-5, 6, 12}, 3},
        {"", {}, 0},
    };
    for (const Case &c : cases) {
        fill();
        ASSERT_EQ(load(c.content), 0) << c.content;
        for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(freq_table[i], c.first[i]) << c.content << " " << i;
        for (int i = c.untouched_from; i < 128; i++) ASSERT_EQ(freq_table[i], 1000 + i) << c.content << " " << i;
    }
}

TEST_F(FreqTable, StopsAfter128Values) {
    std::string content;
    for (int i = 0; i < 200; i++) content += std::to_string(i * 10) + (i % 7 == 6 ? "\n" : ",");
    ASSERT_EQ(load(content), 0);
    for (int i = 0; i < 128; i++) EXPECT_EQ(freq_table[i], i * 10);
}

TEST_F(FreqTable, LongLinesAreReadInPieces) {
    std::string content(1500, ' ');
    content[1021] = '5';  // the first piece holds 1023 characters
    content[1022] = '5';
    content[1023] = '6';  // a new piece starts here
    ASSERT_EQ(load(content + "\n"), 0);
    EXPECT_EQ(freq_table[0], 55);
    EXPECT_EQ(freq_table[1], 6);
}

TEST_F(FreqTable, MissingFileLeavesTheTable) {
    std::string p = tmp.path + "/none.txt";
    EXPECT_EQ(load_table(p.data()), -1);
    EXPECT_TRUE(capture::has("Can't read " + p));
    EXPECT_EQ(freq_table[0], 1000);
}
