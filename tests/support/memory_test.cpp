// The fatal-memory functions and the exit path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "support/memory.h"
#include "support/shared_tables.h"

TEST(SafeMalloc, ZeroAndLimitAreAllowed) {
    void *p = safe_malloc(0);
    ASSERT_NE(p, nullptr);
    free(p);
    p = safe_malloc(SAFE_MALLOC_LIMIT);
    ASSERT_NE(p, nullptr);
    // Writing every byte shows that a request of exactly the limit yields a block usable to its
    // end.
    memset(p, 1, SAFE_MALLOC_LIMIT);
    free(p);
}

TEST(SafeMalloc, UnlimitedSiblings) {
    void *p = safe_large_malloc(SAFE_MALLOC_LIMIT * 2);
    ASSERT_NE(p, nullptr);
    free(p);
    // A null source gives an empty string on the heap, which the caller still frees.
    char *s = safe_strdup(nullptr);
    EXPECT_STREQ(s, "");
    free(s);
    s = safe_strdup("abc");
    EXPECT_STREQ(s, "abc");
    s = static_cast<char *>(safe_realloc(s, 100));
    EXPECT_STREQ(s, "abc");
    free(s);
}

TEST(SafeMallocDeathTest, OverLimitEndsWithStatus10) {
    // The exit happens in a child process, so the test run goes on; 4194305 is SAFE_MALLOC_LIMIT +
    // 1, so a changed limit needs a changed text.
    EXPECT_EXIT(safe_malloc(SAFE_MALLOC_LIMIT + 1), testing::ExitedWithCode(10),
                "Strange, I feel like allocating 4194305 bytes. This must be a bug.");
    EXPECT_EXIT(safe_realloc(nullptr, SAFE_MALLOC_LIMIT + 1), testing::ExitedWithCode(10),
                "Strange, I feel like allocating");
}

// safe_exit discards and closes the output (only when it has a descriptor),
// then closes the interface, then the WRD tracer.
namespace {
// Unbuffered writes to descriptor 2 reach the stderr text that EXPECT_EXIT matches, in call order.
void note(const char *what) { (void)!write(2, what, strlen(what)); }
int fake_acntl(int req, void *) {
    if (req == OUT_REQ_DISCARD) note("discard,");
    return 0;
}
void fake_close_output() { note("close_output,"); }
void fake_ctl_close() { note("ctl_close,"); }
void fake_wrdt_close() { note("wrdt_close."); }
}  // namespace

TEST(SafeExitDeathTest, ClosesInOrder) {
    auto run = [](int fd) {
        static PlayMode pm{};
        pm.fd = fd;
        pm.acntl = fake_acntl;
        pm.close_output = fake_close_output;
        // Copying a complete mode keeps its other members usable; only close is replaced.
        static ControlMode cm = stderr_control_mode;
        cm.close = fake_ctl_close;
        static WrdtMode wm{};
        wm.close = fake_wrdt_close;
        play_mode = &pm;
        ctl = &cm;
        wrdt = &wm;
        safe_exit(7);
    };
    // The anchors reject extra or missing calls. Descriptor 3 is just a non-negative number, since
    // no fake uses it; -1 must skip both output steps.
    EXPECT_EXIT(run(3), testing::ExitedWithCode(7), "^discard,close_output,ctl_close,wrdt_close\\.$");
    EXPECT_EXIT(run(-1), testing::ExitedWithCode(7), "^ctl_close,wrdt_close\\.$");
}
