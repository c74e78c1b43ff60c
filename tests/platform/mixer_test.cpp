// The amp-mixer on the fast clock: buffers in order, callbacks on the
// mixer's thread, one underrun report, stop and pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media.h"

namespace {
// Guards played, which the mixer's thread appends to while the test's thread reads it; the atomics
// beside it do without the lock.
std::mutex log_lock;
std::vector<int> played;  // first byte of each completed buffer
std::atomic<int> underrun_events{0};
std::atomic<bool> wrong_thread{false};
// Set in Mixer's constructor before the device is opened, so before a callback can read it; it has
// no lock of its own.
std::thread::id test_thread;

// The callback handed to the mixer. It makes no assertions but records what happened, and the
// test's thread judges the records later. Underruns are counted; other stream errors are passed
// over here.
int32_t on_event(ULONG status, MCI_MIX_BUFFER *b, ULONG flags) {
    if (std::this_thread::get_id() == test_thread) wrong_thread = true;
    if (flags & MIX_WRITE_COMPLETE) {
        std::lock_guard<std::mutex> g(log_lock);
        // write() fills a whole buffer with one tag, so the first byte is enough to tell which
        // buffer was completed.
        played.push_back(static_cast<unsigned char *>(b->pBuffer)[0]);
    }
    if ((flags & MIX_STREAM_ERROR) && status == ERROR_DEVICE_UNDERRUN) underrun_events++;
    return 0;
}

// One open device with its eight buffers, for the length of a scope. The device fills in part of
// these members during construction: setup gains the write entry and its handle, bufs the memory
// and lengths that write() uses.
struct Mixer {
    MCI_AMP_OPEN_PARMS open{};
    MCI_MIXSETUP_PARMS setup{};
    MCI_BUFFER_PARMS bufparms{};
    MCI_MIX_BUFFER bufs[8]{};
    explicit Mixer(const char *sink, ULONG rate = 8000, MixerEvent event = on_event) {
        test_thread = std::this_thread::get_id();
        open.pszDeviceType = MCI_DEVTYPE_AUDIO_AMPMIX;
        open.pszElementName = sink;
        // MCI_WAIT matters here: the device ID must be in open by the time the next command uses
        // it.
        EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID, &open, 0), 0u);
        setup.ulBitsPerSample = 16;
        setup.ulSamplesPerSec = rate;
        setup.ulChannels = 2;
        setup.ulFormatTag = MCI_WAVE_FORMAT_PCM;
        setup.pmixEvent = event;
        EXPECT_EQ(mciSendCommand(open.usDeviceID, MCI_MIXSETUP, MCI_WAIT | MCI_MIXSETUP_INIT, &setup, 0), 0u);
        bufparms.ulNumBuffers = 8;
        bufparms.ulBufferSize = 800;  // 200 frames: 25 ms at 8000 Hz
        bufparms.pBufList = bufs;
        EXPECT_EQ(mciSendCommand(open.usDeviceID, MCI_BUFFER, MCI_WAIT | MCI_ALLOCATE_MEMORY, &bufparms, 0), 0u);
    }
    void write(int i, unsigned char tag) {
        memset(bufs[i].pBuffer, tag, bufs[i].ulBufferLength);
        setup.pmixWrite(setup.ulMixHandle, &bufs[i], 1);
    }
    // The buffers are given back while the device ID is still valid, so this has to come before
    // the close.
    ~Mixer() {
        mciSendCommand(open.usDeviceID, MCI_BUFFER, MCI_WAIT | MCI_DEALLOCATE_MEMORY, &bufparms, 0);
        mciSendCommand(open.usDeviceID, MCI_CLOSE, MCI_WAIT, nullptr, 0);
    }
};

// The log outlives a single test, so it must be cleared before a new Mixer starts reporting.
void reset_log() {
    std::lock_guard<std::mutex> g(log_lock);
    played.clear();
    underrun_events = 0;
    wrong_thread = false;
}

// Polls every 5 ms, so 3000 ms means 600 tries, and looks once more after the last sleep. The
// caller must not hold log_lock, since some conditions take it and std::mutex is not recursive.
bool wait_for(const std::function<bool()> &cond, int ms = 3000) {
    for (int i = 0; i < ms / 5; i++) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}
}  // namespace

TEST(Mixer, PlaysInOrderOnItsThreadAndReportsOneUnderrun) {
    platform_set_clock_factor(10);
    reset_log();
    std::string path = testing::TempDir() + "mixer_capture.raw";
    std::string sink = "file:" + path;
    {
        Mixer mx(sink.c_str());
        // Five of the eight buffers are queued and then nothing more, so the queue runs dry after
        // the fifth.
        for (int i = 0; i < 5; i++) mx.write(i, static_cast<unsigned char>(i + 1));
        ASSERT_TRUE(wait_for([] { return underrun_events.load() >= 1; }));
    }
    // Closed: the mixer's thread is gone, so every report it would give is in.
    {
        std::lock_guard<std::mutex> g(log_lock);
        EXPECT_EQ(played, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(underrun_events.load(), 1);
        EXPECT_FALSE(wrong_thread.load());
    }
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(bytes.size(), 5u * 800);
    // Checks the last byte of each buffer: for i = 4 that is byte 4 * 800 + 799 = 3999, which must
    // be 5.
    for (int i = 0; i < 5; i++) EXPECT_EQ(bytes[i * 800 + 799], i + 1);
    std::remove(path.c_str());
}

TEST(Mixer, StopDiscardsAndNothingCallsBackAfterIt) {
    platform_set_clock_factor(1);  // 25 ms a buffer
    reset_log();
    Mixer mx("null");
    // Eight buffers last 200 ms, so a stop soon after the first completion leaves some still
    // queued.
    for (int i = 0; i < 8; i++) mx.write(i, static_cast<unsigned char>(i + 1));
    ASSERT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> g(log_lock);
        return !played.empty();
    }));
    mciSendCommand(mx.open.usDeviceID, MCI_STOP, MCI_WAIT, nullptr, 0);
    std::vector<int> at_stop;
    {
        std::lock_guard<std::mutex> g(log_lock);
        at_stop = played;
    }
    ASSERT_LT(at_stop.size(), 8u);
    EXPECT_EQ(underrun_events.load(), 0);
    // A buffer written after the stop comes next, then the one underrun of
    // its empty queue: nothing of what was queued before comes after it.
    mx.write(0, 99);
    ASSERT_TRUE(wait_for([] { return underrun_events.load() >= 1; }));
    std::vector<int> want = at_stop;
    want.push_back(99);
    // Declared after mx, so it is destroyed first and the lock is free again before the device
    // closes.
    std::lock_guard<std::mutex> g(log_lock);
    EXPECT_EQ(played, want);
}

TEST(Mixer, PauseHoldsAndResumeContinues) {
    platform_set_clock_factor(10);  // 2.5 ms a buffer
    reset_log();
    Mixer mx("null");
    mciSendCommand(mx.open.usDeviceID, MCI_PAUSE, MCI_WAIT, nullptr, 0);
    mx.write(0, 7);
    // No event marks a buffer that is held: ten times its playing time.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    {
        std::lock_guard<std::mutex> g(log_lock);
        EXPECT_TRUE(played.empty());
    }
    mciSendCommand(mx.open.usDeviceID, MCI_RESUME, MCI_WAIT, nullptr, 0);
    EXPECT_TRUE(wait_for([] {
        std::lock_guard<std::mutex> g(log_lock);
        return played.size() == 1;
    }));
}

TEST(Mixer, NoBufferReleasedBeforeItsTimeAndAnUnknownDeviceIsRefused) {
    platform_set_clock_factor(1);
    reset_log();
    // Records of earlier mixers stay in the list, so this test looks only at those from this index
    // on.
    size_t first = platform_mixer_records().size();
    {
        Mixer mx("null");
        for (int i = 0; i < 4; i++) mx.write(i, 1);
        ASSERT_TRUE(wait_for([] { return underrun_events.load() >= 1; }));
    }
    auto recs = platform_mixer_records();
    ASSERT_GE(recs.size(), first + 4);
    for (size_t i = first; i < recs.size(); i++) {
        // Times are in seconds, and the small tolerances absorb rounding. One 800-byte buffer must
        // span 0.025 and start no earlier than the one before it ends.
        EXPECT_GE(recs[i].released + 1e-4, recs[i].end);
        EXPECT_NEAR(recs[i].end - recs[i].start, 0.025, 1e-6);
        if (i > first) {
            EXPECT_GE(recs[i].start + 1e-6, recs[i - 1].end);
        }
    }
    EXPECT_EQ(mciSendCommand(999, MCI_STOP, MCI_WAIT, nullptr, 0), MCIERR_INVALID_DEVICE_ID);
}

namespace {
std::atomic<int> refused_events{0};
std::atomic<ULONG> refused_status{0};

int32_t on_refusal(ULONG status, MCI_MIX_BUFFER *b, ULONG flags) {
    if ((flags & MIX_STREAM_ERROR) && status != ERROR_DEVICE_UNDERRUN && b) {
        // The status is stored before the count goes up, so a test that has waited for the count
        // reads a status already set.
        refused_status = status;
        refused_events++;
    }
    return on_event(status, b, flags);
}

// A sink that refuses a write (a full disk) hands each buffer back with
// the error instead of a completion, and the write entry refuses more
// until a stop.
TEST(Mixer, RefusedWriteIsReportedAndRefusesMoreUntilStop) {
    reset_log();
    refused_events = 0;
    // On Linux /dev/full opens normally but writes to it fail for lack of space, so construction
    // succeeds and the trouble starts with the first buffer.
    Mixer m("file:/dev/full", 8000, on_refusal);
    m.write(0, 1);
    m.write(1, 2);
    ASSERT_TRUE(wait_for([] { return refused_events.load() == 2; }));
    EXPECT_EQ(refused_status.load(), MCIERR_AUDIO_WRITE_FAILED);
    EXPECT_EQ(m.setup.pmixWrite(m.setup.ulMixHandle, &m.bufs[2], 1), int32_t(MCIERR_AUDIO_WRITE_FAILED));
    {
        std::lock_guard<std::mutex> g(log_lock);
        EXPECT_TRUE(played.empty());  // nothing counts as played
    }
    EXPECT_EQ(mciSendCommand(m.open.usDeviceID, MCI_STOP, MCI_WAIT, nullptr, 0), 0u);
    // The stop clears the error, so the entry accepts buffer 3; the sink still refuses it, which
    // makes the third event.
    EXPECT_EQ(m.setup.pmixWrite(m.setup.ulMixHandle, &m.bufs[3], 1), 0);
    ASSERT_TRUE(wait_for([] { return refused_events.load() == 3; }));
    EXPECT_FALSE(wrong_thread);
}
}  // namespace
