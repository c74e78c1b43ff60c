// The text screen: clipping at the edges, ignored moves, attributes,
// clearing, keys of the in-memory screen, and no terminal to open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/screen.h"

namespace {
struct MemoryScreen : testing::Test {
    void SetUp() override {
        screen_use_memory(10, 3);
        ASSERT_EQ(v_init(), 0);
    }
    void TearDown() override {
        v_close();
        screen_use_memory(0, 0);
    }
};
}  // namespace

TEST_F(MemoryScreen, SizeAndBlankStart) {
    int w = 0, h = 0;
    v_dimen(&w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 3);
    for (int y = 0; y < 3; y++) EXPECT_EQ(screen_row(y), std::string(10, ' '));
    EXPECT_EQ(screen_cursor_x(), 0);
    EXPECT_EQ(screen_cursor_y(), 0);
}

TEST_F(MemoryScreen, WritesAreClippedAtTheRightEdgeAndNothingWraps) {
    v_gotoxy(6, 2);
    v_puts("abcdefgh");
    EXPECT_EQ(screen_row(2), "      abcd");
    v_putc('z');  // still past the edge: dropped
    EXPECT_EQ(screen_row(0), std::string(10, ' '));
    EXPECT_EQ(screen_row(2), "      abcd");
    v_clreol();  // nothing left to clear past the edge
    EXPECT_EQ(screen_row(2), "      abcd");
}

TEST_F(MemoryScreen, MovesOutsideTheScreenAreIgnored) {
    struct {
        int x, y;
    } off[] = {{-1, 0}, {0, -1}, {10, 0}, {0, 3}, {100, 100}};
    v_gotoxy(2, 1);
    for (auto &o : off) {
        v_gotoxy(o.x, o.y);
        EXPECT_EQ(screen_cursor_x(), 2);
        EXPECT_EQ(screen_cursor_y(), 1);
    }
    v_puts("ok");
    EXPECT_EQ(screen_row(1), "  ok      ");
}

TEST_F(MemoryScreen, AttributesClearingAndControlBytes) {
    v_attrib(0x70);
    v_puts("ab");
    v_attrib(7);
    v_printf("%03d", 7);
    EXPECT_EQ(screen_row(0), "ab007     ");
    EXPECT_EQ(screen_attr(0, 0), 0x70);
    EXPECT_EQ(screen_attr(2, 0), 7);
    // A song's text cannot reach the terminal as escapes or line feeds.
    v_gotoxy(0, 1);
    v_puts("a\033[2Jb\n\xe9");
    EXPECT_EQ(screen_row(1), "a [2Jb ?  ");
    v_gotoxy(1, 0);
    v_clreol();
    EXPECT_EQ(screen_row(0), "a         ");
    v_gotoxy(4, 2);
    v_clear();
    for (int y = 0; y < 3; y++) EXPECT_EQ(screen_row(y), std::string(10, ' '));
    EXPECT_EQ(screen_cursor_x(), 4);  // clearing leaves the cursor
    EXPECT_EQ(screen_cursor_y(), 2);
}

TEST_F(MemoryScreen, KeysComeOneAtATimeWithoutWaiting) {
    EXPECT_EQ(_read_kbd(0, 0, 0), -1);
    screen_push_keys("q\xff");
    EXPECT_EQ(_read_kbd(0, 0, 0), 'q');
    EXPECT_EQ(_read_kbd(0, 0, 0), 0xff);
    EXPECT_EQ(_read_kbd(0, 0, 0), -1);
    screen_push_keys("x");
    EXPECT_EQ(_read_kbd(1, 0, 0), 'x');  // echoed at the cursor
    EXPECT_EQ(screen_row(0)[0], 'x');
}

TEST(TerminalScreen, NoTerminalFailsToOpen) {
    // A child without a controlling terminal has no /dev/tty to draw on.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        screen_use_memory(0, 0);
        _exit(v_init() == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
