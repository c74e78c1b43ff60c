// The audio device: the ring of buffers, the writer that waits while it is
// full, the priority boost, flush, and the program playing through it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frontend/dart_output.h"
#include "platform/kernel.h"
#include "platform/media.h"
#include "frontend/run_program.h"
#include "frontend/sine_fixture.h"

namespace {
// Plays blocks of silence through dart_play_mode and watches its ring of buffers by way of
// dart_state(). A test sets the mode's fields, opens the device, writes blocks and then flushes,
// discards or closes. The clock factor speeds up or slows down playback, so that a test can drain
// or fill the ring at will. The last test leaves the fixture aside and runs the whole program,
// comparing its output and its playing time.
struct DartFixture : testing::Test {
    std::vector<char> block;
    TID me = 0;
    void SetUp() override {
        dart_play_mode.rate = 32000;
        dart_play_mode.encoding = ENC_SIGNED | ENC_16BIT;
        dart_play_mode.name = "null";
        block.assign(8192, 0);
        TIB *tib;
        DosGetInfoBlocks(&tib, nullptr);
        // The tests write from this same thread, so its priority is where the boost has to show.
        me = tib->tib_ptib2->tib2_ultid;
    }
    void TearDown() override {
        if (dart_state().open) {
            // Throws away what is still queued before closing, so that a slow clock set by the
            // test does not hold up the teardown.
            dart_play_mode.acntl(OUT_REQ_DISCARD, nullptr);
            dart_play_mode.close_output();
        }
        platform_set_clock_factor(1);
    }
    void open(int buffers, int boost, double clock) {
        platform_set_clock_factor(clock);
        dart_play_mode.extra_param[0] = buffers;
        dart_play_mode.extra_param[1] = boost;
        ASSERT_EQ(dart_play_mode.open_output(), 0);
    }
    // The ASSERT leaves only this helper; after a failed write the test itself goes on.
    void write() { ASSERT_EQ(dart_play_mode.output_data(block.data(), static_cast<int32>(block.size())), 0); }
};
}  // namespace

TEST_F(DartFixture, WriterWaitsAtAFullRingAndResumes) {
    open(10, 0, 1);  // a block of 2048 frames plays 64 ms
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 9; i++) write();
    double queued_in = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(queued_in, 0.3);  // nine buffers go in without waiting for one to play
    EXPECT_EQ(dart_state().numout, 9);
    write();  // the ring holds max - 1: this one waits for a completion
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One block lasts 64 ms, so the tenth write can't return much sooner than that; 60 leaves a
    // little room for timing.
    EXPECT_GE(waited, 0.060);
    EXPECT_LE(dart_state().numout, 9);
    EXPECT_EQ(dart_play_mode.acntl(OUT_REQ_FLUSH, nullptr), 0);
    EXPECT_EQ(dart_state().numout, 0);
    EXPECT_FALSE(dart_state().isplaying);
}

TEST_F(DartFixture, BoostOnWhenTheRingRunsLowAndOffAboveHalf) {
    open(40, 1, 20);
    // A quarter and a half of the 40 buffers: the boost comes on below the first mark and goes off
    // above the second.
    EXPECT_EQ(dart_state().gohigh, 10);
    EXPECT_EQ(dart_state().offhigh, 20);
    int32_t base = platform_priority_delta(me);
    write();
    write();
    // Two buffers queued, both complete: fewer than a quarter queued.
    for (int i = 0; i < 100 && dart_state().numout > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(dart_state().hipri);
    EXPECT_EQ(platform_priority_delta(me), base + 30);
    // At this factor a block takes 64 / 0.05 = 1280 ms, so the 22 writes pile up past the mark of
    // 20. They stay below 39, where a write would have to wait.
    platform_set_clock_factor(0.05);  // slow: the ring fills up
    for (int i = 0; i < 22; i++) write();
    EXPECT_FALSE(dart_state().hipri);
    EXPECT_EQ(platform_priority_delta(me), base);
    dart_play_mode.acntl(OUT_REQ_DISCARD, nullptr);
    EXPECT_EQ(platform_priority_delta(me), base);
}

TEST_F(DartFixture, NoBoostWithNineBuffersOrWhenSwitchedOff) {
    // Nine buffers are tried with the boost asked for, 40 with it switched off.
    for (int buffers : {9, 40}) {
        open(buffers, buffers == 40 ? 0 : 1, 20);
        int32_t base = platform_priority_delta(me);
        write();
        for (int i = 0; i < 100 && dart_state().numout > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the underrun report too
        EXPECT_FALSE(dart_state().hipri) << buffers;
        EXPECT_EQ(platform_priority_delta(me), base) << buffers;
        dart_play_mode.close_output();
    }
}

TEST_F(DartFixture, FlushWithNothingQueuedReturnsAtOnceAndRingIsClamped) {
    open(1000, 1, 1);
    EXPECT_EQ(dart_state().max_buffers, DART_MAX_BUFFERS);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dart_play_mode.acntl(OUT_REQ_FLUSH, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    dart_play_mode.close_output();
    open(0, 1, 1);
    // A ring holds one buffer less than its size, so two is the smallest that can take a block.
    EXPECT_EQ(dart_state().max_buffers, 2);
}

TEST_F(DartFixture, LawEncodingsPlayAsLinearPcmAndUnknownSinkFails) {
    dart_play_mode.encoding = ENC_ULAW;
    open(10, 1, 1);
    // Opening changes the encoding in the mode itself, which is why it is set again before the
    // next open.
    EXPECT_EQ(dart_play_mode.encoding & (ENC_ULAW | ENC_ALAW | ENC_16BIT | ENC_SIGNED), 0);
    dart_play_mode.close_output();
    dart_play_mode.encoding = ENC_SIGNED | ENC_16BIT;
    dart_play_mode.name = "no-such-sound-device-xyz";
    dart_play_mode.extra_param[0] = 10;
    // Called directly because the open helper asserts success.
    EXPECT_EQ(dart_play_mode.open_output(), -1);
    EXPECT_FALSE(dart_state().open);
}

TEST(DartProgram, FileSinkGetsTheBytesOfTheRawWriterAndNullPlaysInRealTime) {
    std::string dir = make_temp_dir("dart");
    std::string cfg = make_sine_setup(dir);
    std::vector<std::string> env = {"HOME=" + dir, "LARKSPIN_CLOCK_FACTOR=50"};
    ProgramResult raw = run_program(larkspin_path(), {"-c", cfg, "-Or", "-o", dir + "/a4.raw", dir + "/a4.mid"}, dir, env);
    ASSERT_EQ(raw.status, 0) << raw.out << raw.err;
    ProgramResult dart =
        run_program(larkspin_path(), {"-c", cfg, "-Od", "-o", "file:" + dir + "/a4.dart", dir + "/a4.mid"}, dir, env);
    ASSERT_EQ(dart.status, 0) << dart.out << dart.err;
    std::string a = read_file(dir + "/a4.raw"), b = read_file(dir + "/a4.dart");
    // Two empty files would also compare equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);

    // In real time a song of about 2.5 s (half a second and its tail) takes
    // at least that long to play.
    auto t0 = std::chrono::steady_clock::now();
    // The clock factor is left out here, so the song plays at its natural pace.
    ProgramResult rt = run_program(larkspin_path(), {"-c", cfg, "-Od", "-o", "null", dir + "/a4.mid"}, dir, {"HOME=" + dir});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(rt.status, 0) << rt.out << rt.err;
    // Four bytes make a frame and 32000 frames a second: 320000 bytes would be 2.5 s. Only a lower
    // bound is checked, since starting the program just adds time.
    double seconds = static_cast<double>(a.size()) / 4 / 32000;
    EXPECT_GE(took, seconds - 0.05);
}
