// The song loop and block loop: early end with trailing events, the tail of
// silence, stop codes, interrupts, device failures, the list player, and
// identical bytes from two processes.
#include <sys/wait.h>
#include <unistd.h>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

// The patch is a member, so the instrument that the tone slot points at stays alive for the whole
// test.
struct SongLoop : EngineTest {
    Patch patch;
    void SetUp() override {
        reset_engine();
        make_a440(patch, true, true);
        tonebank[0]->tone[0].instrument = &patch.inst;
    }
    // Stereo output stores two samples a frame, hence the halving; the mono test below works on
    // the raw sample count instead.
    size_t frames() const { return capture.pcm.size() / 2; }
};

TEST_F(SongLoop, TrailingEventsAfterTheLastNoteEndTheSongEarly) {
    Song s;
    s.on(0, 0, 69);
    s.off(4410, 0, 69);
    // Five controller changes from second 20 on, long after the note ends at a tenth of a second.
    // None of them makes a sound, so the song may stop without reaching them.
    for (int i = 0; i < 5; i++) s.add(44100 * 20 + i, ME_MAINVOLUME, 0, 100);
    s.end(44100 * 30);
    EXPECT_EQ(render(s), CMD_SONG_END);
    EXPECT_TRUE(has_message("Last 5 MIDI events are ignored"));
    EXPECT_LT(frames(), 44100u * 3) << "ended at the first block after silence, plus a second of tail";
    // The note's 4410 frames and one second of tail, 44100, set the lower bound at 48510 frames.
    EXPECT_GE(frames(), 44100u + 4410);
    EXPECT_EQ(peak(channel_of(0), frames() - 44100, frames()), 0) << "the second after the voices is silent";
}

TEST_F(SongLoop, ANoteAmongTheTrailingEventsKeepsTheSongPlaying) {
    Song s;
    s.on(0, 0, 69);
    s.off(4410, 0, 69);
    s.add(44100 * 4, ME_MAINVOLUME, 0, 100);
    // This note comes after the silence and the lone controller at second 4, so cutting the song
    // at the first silence would lose it.
    s.on(44100 * 5, 0, 69);
    s.off(44100 * 5 + 100, 0, 69);
    s.end(44100 * 6);
    render(s);
    EXPECT_GE(frames(), 44100u * 6);
    EXPECT_GT(peak(channel_of(0), 44100 * 5, 44100 * 5 + 200), 0);
}

TEST_F(SongLoop, OnlyTheEndEventLeftReportsNothingAndPlayingTimeIsRenderedPlusTwo) {
    Song s;
    s.on(0, 0, 69);
    s.off(4410, 0, 69);
    s.end(44100 * 10);
    render(s);
    for (auto &m : script.messages) EXPECT_EQ(m.find("MIDI events are ignored"), std::string::npos);
    char want[64];
    // The integer division drops the fraction: 50000 rendered samples would be reported as 1 + 2 =
    // 3 seconds.
    snprintf(want, sizeof want, "Playing time: ~%d seconds", current_sample / 44100 + 2);
    EXPECT_TRUE(has_message(want));
}

TEST_F(SongLoop, AStopCodeFromTheInterfaceEndsTheSongAndDiscards) {
    script.at_read[3] = {CMD_NEXT, 0};
    Song s;
    s.on(0, 0, 69);
    s.end(44100 * 10);
    EXPECT_EQ(render(s), CMD_NEXT);
    // At most four buffers of frames may come out, though the song's end lies at second 10.
    EXPECT_LE(frames(), 4u * AUDIO_BUFFER_SIZE);
    EXPECT_NE(std::find(capture.requests.begin(), capture.requests.end(), OUT_REQ_DISCARD), capture.requests.end());
}

TEST_F(SongLoop, InterruptEndsTheSongAfterTheCurrentBlock) {
    // Raised before rendering starts, so no more than one buffer may be produced. The flag is
    // global and is lowered again by hand afterwards.
    intr = 1;
    Song s;
    s.on(0, 0, 69);
    s.end(44100 * 10);
    EXPECT_EQ(render(s), CMD_QUIT);
    intr = 0;
    EXPECT_LE(frames(), static_cast<size_t>(AUDIO_BUFFER_SIZE));
}

TEST_F(SongLoop, FailingDeviceEndsTheSongWithError) {
    capture.fail_writes = 1;
    Song s;
    s.on(0, 0, 69);
    s.end(44100 * 2);
    EXPECT_EQ(render(s), -1);
}

TEST_F(SongLoop, MonoOutputRendersOneSampleAFrame) {
    // SetUp has already prepared the engine with its defaults; this second reset changes the rate
    // and channel count, and the tone slot is filled again after it.
    reset_engine(22050, true);
    tonebank[0]->tone[0].instrument = &patch.inst;
    Song s;
    s.on(0, 0, 69);
    s.off(3000, 0, 69);
    s.end(3001);
    render(s);
    auto mono = channel_of(0, true);
    // Frames 500 to 2900 lie inside the 3000-frame note, which keeps its start and release out of
    // the measurement. The tolerance of 0.44 Hz is 0.1 percent.
    EXPECT_NEAR(crossing_frequency(mono, 500, 2900, 22050), 440, 0.44);
    EXPECT_EQ(buffered_count, 0);
    // With one sample a frame, the captured length and current_sample must leave the same
    // remainder, so the last partial buffer was written at its true length.
    EXPECT_EQ(capture.pcm.size() % AUDIO_BUFFER_SIZE, static_cast<size_t>(current_sample % AUDIO_BUFFER_SIZE));
}

TEST_F(SongLoop, ASongStartingAtTimeZeroPlaysItsFirstEvent) {
    Song s;
    s.on(0, 0, 69);
    s.off(2000, 0, 69);
    s.end(2001);
    render(s);
    EXPECT_EQ(first_nonzero(channel_of(0)), 1u);
}

// Resets the engine and builds the song anew on each call, so parent and child start from the same
// state. The tone slots point at local patches, which is why forget_test_patches is called before
// returning.
std::vector<int16> render_song_bytes() {
    Patch p, q;
    reset_engine();
    make_a440(p, true, true);
    make_sine(q, 22050, 261626, 84, 30, 9000, true, true);
    tonebank[0]->tone[0].instrument = &p.inst;
    tonebank[0]->tone[1].instrument = &q.inst;
    Song s;
    s.add(0, ME_PROGRAM, 1, 1);
    s.add(0, ME_PAN, 1, 20);
    s.add(0, ME_CHORUS_EFFECT, 0, 30);
    for (int i = 0; i < 40; i++) {
        // Notes start every 2205 samples but last 3000, so neighbours overlap by 795 on
        // alternating channels. For example, i = 5 plays key 48 + 35 % 30 = 53 at velocity 65 on
        // channel 1.
        s.on(i * 2205, i % 2, 48 + (i * 7) % 30, 60 + i);
        s.off(i * 2205 + 3000, i % 2, 48 + (i * 7) % 30);
        s.add(i * 2205 + 100, ME_PITCHWHEEL, 1, i, 64);
    }
    s.end(40 * 2205 + 4000);
    render(s);
    forget_test_patches();
    return capture.pcm;
}

// The child sends a byte count and then its samples through a pipe. The parent must drain the pipe
// before waitpid, since a child blocked on a full pipe would never exit.
TEST(Determinism, TwoProcessesRenderTheSameBytes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each path of the child ends in _exit, so it never returns into the test runner to repeat the
    // remaining tests.
    if (pid == 0) {
        close(fds[0]);
        auto bytes = render_song_bytes();
        size_t n = bytes.size() * sizeof(int16);
        const char *p = reinterpret_cast<const char *>(bytes.data());
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(1);
        // write may take fewer bytes than offered, so the loop advances by what was accepted.
        while (n > 0) {
            ssize_t w = write(fds[1], p, n);
            if (w <= 0) _exit(1);
            p += w;
            n -= static_cast<size_t>(w);
        }
        _exit(0);
    }
    // While the parent held its own write end open, read would never see the end of the pipe, and
    // a child that died early would leave it waiting.
    close(fds[1]);
    size_t n = 0;
    ASSERT_EQ(read(fds[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
    std::vector<char> child(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fds[0], child.data() + got, n - got);
        ASSERT_GT(r, 0);
        got += static_cast<size_t>(r);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto mine = render_song_bytes();
    // Requires real output, so that two empty renders cannot pass as equal.
    ASSERT_GT(mine.size(), 44100u);
    ASSERT_EQ(mine.size() * sizeof(int16), n);
    EXPECT_EQ(0, memcmp(mine.data(), child.data(), n));
}

struct ListPlayer : EngineTest {
    void SetUp() override { reset_engine(); }
    int files_tried() const {
        int n = 0;
        for (auto &e : script.events) n += e.type == EV_FILE_NAME;
        return n;
    }
};

TEST_F(ListPlayer, FilesThatFailAreSkippedAndALoopedListOfFailuresStops) {
    char a[] = "/nonexistent/a.mid", b[] = "/nonexistent/b.mid";
    char *list[] = {a, b};
    // The list is asked to loop, yet after one pass in which both files fail the player must
    // return instead of starting over.
    script_mode.flags = CTLF_LIST_LOOP;
    EXPECT_EQ(dumb_pass_playing_list(2, list), 0);
    EXPECT_EQ(files_tried(), 2);
}

TEST_F(ListPlayer, PreviousFileOnTheFirstFileDoesNotSpinWhenFilesFail) {
    char a[] = "/nonexistent/a.mid", b[] = "/nonexistent/b.mid", c[] = "/nonexistent/c.mid";
    char *list[] = {a, b, c};
    script.at_read[0] = {CMD_PREV_FILE, 0};
    script.at_read[1] = {CMD_PREV_FILE, 0};
    EXPECT_EQ(dumb_pass_playing_list(3, list), 0);
    // Three failing files need three tries; the requests to go back may add at most one more.
    EXPECT_LE(files_tried(), 4);
    EXPECT_GE(files_tried(), 3);
}

TEST_F(ListPlayer, QuitEndsTheListAtOnce) {
    char a[] = "/nonexistent/a.mid", b[] = "/nonexistent/b.mid";
    char *list[] = {a, b};
    script.at_read[0] = {CMD_QUIT, 0};
    EXPECT_EQ(dumb_pass_playing_list(2, list), CMD_QUIT);
    // The quit is taken before any file name is announced, and the command itself becomes the
    // return value.
    EXPECT_EQ(files_tried(), 0);
}

}  // namespace
