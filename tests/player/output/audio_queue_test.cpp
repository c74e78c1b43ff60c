// The audio queue: the direct path hands the engine's own block to the
// device; the timing path (buckets, soft queue, pre-fill, drain, discard,
// position estimate, queue measurement) runs against a simulated device
// that plays at its rate on a fake clock and blocks while it is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/command_poll.h"
#include "player/output/audio_queue.h"
#include "player/output/encodings.h"
#include "test_messages.h"

namespace {

double fake_time = 100.0;
double fake_now() { return fake_time; }
// Sleeping just moves the fake clock, so waits cost no real time and timing results repeat
// exactly. Zero or negative waits leave the clock alone.
void fake_sleep(int64 usec) {
    if (usec > 0) fake_time += static_cast<double>(usec) / 1e6;
}

// A device that plays Bps x rate bytes a second of the fake clock from a
// queue of `capacity` bytes; a write that does not fit waits (moves the
// clock) until it does.
struct SimDevice {
    // Clearing one of the answers flags makes sim_acntl refuse that request with -1, which forces
    // the queue to measure or estimate the value itself.
    bool answers_queue_size = true, answers_played = true, answers_filled = true, answers_fillable = true;
    bool can_discard = true, fail = false;
    int32 capacity = 0;
    double queued = 0, last = 0;
    int64 written = 0;
    std::vector<uint8> bytes;
    std::vector<const char *> pointers;
    std::vector<int32> pieces;
    std::vector<int> requests;

    double bytes_per_sec() const { return static_cast<double>(play_mode->rate) * encoding_bytes_per_frame(play_mode->encoding); }
    // Must run before queued is read or changed, since the play since the last call is settled
    // here. At 176400 bytes a second, 0.1 s takes off 17640 bytes; an empty queue stays at 0.
    void update() {
        queued = std::max(0.0, queued - (fake_time - last) * bytes_per_sec());
        last = fake_time;
    }
    int32 frames(double b) const { return static_cast<int32>(b / encoding_bytes_per_frame(play_mode->encoding)); }
};
SimDevice dev;

// The pointer and size are recorded before the failure check, so pieces counts attempts while
// bytes and written count what was accepted. Without MODE_TIMING the device takes any amount at
// once and queues nothing.
int sim_output(char *buf, int32 n) {
    dev.pointers.push_back(buf);
    dev.pieces.push_back(n);
    if (dev.fail) return -1;
    if (play_mode->flag & MODE_TIMING) {
        dev.update();
        const double over = dev.queued + n - dev.capacity;
        // Moves the clock by the time the excess needs to play. With a full queue of 16384 bytes,
        // a write of 8192 at 176400 bytes a second waits about 46 ms; the second update then makes
        // the room before n is added.
        if (over > 0) fake_time += over / dev.bytes_per_sec();
        dev.update();
        dev.queued += n;
    }
    dev.bytes.insert(dev.bytes.end(), buf, buf + n);
    dev.written += n;
    return n;
}

int sim_acntl(int req, void *arg) {
    dev.requests.push_back(req);
    int32 *out = static_cast<int32 *>(arg);
    // Settles the play up to now first, so the answers below match the current clock. They are
    // given in frames, except the queue size, which is in bytes.
    dev.update();
    switch (req) {
    case OUT_REQ_QUEUE_SIZE:
        if (!dev.answers_queue_size) return -1;
        *out = dev.capacity;
        return 0;
    case OUT_REQ_PLAYED:
        if (!dev.answers_played) return -1;
        *out = dev.frames(static_cast<double>(dev.written) - dev.queued);
        return 0;
    case OUT_REQ_FILLED:
        if (!dev.answers_filled) return -1;
        *out = dev.frames(dev.queued);
        return 0;
    case OUT_REQ_FILLABLE:
        if (!dev.answers_fillable) return -1;
        *out = dev.frames(dev.capacity - dev.queued);
        return 0;
    case OUT_REQ_DISCARD:
        if (!dev.can_discard) return -1;
        dev.queued = 0;
        return 0;
    case OUT_REQ_FLUSH:
        // Waits by moving the clock for as long as the queued bytes last, so a test can see from
        // fake_time that a drain really waited.
        fake_time += dev.queued / dev.bytes_per_sec();
        dev.update();
        return 0;
    case OUT_REQ_FINISH:
        return 0;
    default:
        return -1;
    }
}

PlayMode sim_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "sim", 's', "sim",
                     nullptr, nullptr, sim_output, sim_acntl};

int count_requests(int req) { return static_cast<int>(std::count(dev.requests.begin(), dev.requests.end(), req)); }

// Swaps the global play mode and the queue's two clock hooks for the simulated ones, and puts them
// back afterwards. A test picks its format with use() and sets up dev before aq_setup, which reads
// both.
class AudioQueue : public testing::Test {
protected:
    MessageCapture cap;
    CommandPollScope poll;
    PlayMode *saved = nullptr;
    // Member initialisers run before SetUp, so these two hold the real clock functions and not the
    // fakes.
    double (*const wall_now)(void) = aq_clock_now;
    void (*const wall_sleep)(int64) = aq_clock_sleep;
    void SetUp() override {
        saved = play_mode;
        play_mode = &sim_mode;
        dev = SimDevice();
        fake_time = 100.0;
        dev.last = fake_time;
        aq_clock_now = fake_now;
        aq_clock_sleep = fake_sleep;
    }
    void TearDown() override {
        // Leave no buckets and no position behind for the next test.
        dev = SimDevice();
        // The queue is emptied and set up again for the direct path while the simulated device and
        // the fake clock are still in place; the saved hooks and play mode come back last.
        aq_flush(1);
        sim_mode.flag = MODE_PCM;
        aq_setup();
        aq_clock_now = wall_now;
        aq_clock_sleep = wall_sleep;
        play_mode = saved;
    }
    void use(int32 rate, int32 enc, int32 flag) {
        sim_mode.rate = rate;
        sim_mode.encoding = enc;
        sim_mode.flag = flag;
    }
};

// A block whose 16-bit values are all different, and the bytes the device
// must get for it.
struct Block {
    std::vector<int32> samples;
    std::vector<uint8> expected;
};
// The value v is scaled by 8192, the engine's step for one 16-bit unit, and expected in
// little-endian order: -30000 is 0x8AD0 and gives D0 8A. Values repeat after 60000 samples, so a
// stream shorter than that shows any lost, doubled or swapped piece.
Block ramp_block(int32 frames, int32 channels, int32 start) {
    Block b;
    for (int32 i = 0; i < frames * channels; i++) {
        const int16 v = static_cast<int16>((start + i) % 60000 - 30000);
        b.samples.push_back(static_cast<int32>(v) * 8192);
        b.expected.push_back(static_cast<uint8>(v));
        b.expected.push_back(static_cast<uint8>(static_cast<uint16>(v) >> 8));
    }
    return b;
}

TEST_F(AudioQueue, DirectPathHandsTheConvertedBlockItself) {
    const struct {
        int32 enc;
        std::vector<uint8> want;
    } cases[] = {
        {ENC_SIGNED | ENC_16BIT, {0x01, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}},
        {ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, {0x00, 0x01, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00}},
        {ENC_MONO | ENC_ULAW, {0xFF, 0x00, 0x80, 0xFF}},
        {ENC_SIGNED, {0x00, 0x80, 0x7F, 0x00}},
    };
    for (const auto &c : cases) {
        use(32000, c.enc, MODE_PCM);
        aq_setup();
        dev = SimDevice();
        // Built anew for each encoding because the conversion overwrites it. 8192 is one 16-bit
        // step, and the two extremes must clip to 0x8000 and 0x7FFF instead of wrapping.
        int32 block[4] = {8192, INT32_MIN, INT32_MAX, 0};
        const int32 frames = (c.enc & ENC_MONO) ? 4 : 2;
        EXPECT_EQ(aq_add(block, frames), 0);
        ASSERT_EQ(dev.pieces.size(), 1u);
        EXPECT_EQ(dev.pointers[0], reinterpret_cast<char *>(block));  // no copy
        EXPECT_EQ(dev.bytes, c.want) << output_encoding_string(c.enc);
    }
    // With no queue on the direct path the fill counts are 0, yet the ratio is 1.0, so a caller
    // that waits for a fuller queue has nothing to wait for.
    EXPECT_EQ(aq_get_dev_queuesize(), 0);
    EXPECT_EQ(aq_filled(), 0);
    EXPECT_EQ(aq_fillable(), 0);
    EXPECT_EQ(aq_soft_filled(), 0);
    EXPECT_EQ(aq_filled_ratio(), 1.0);
}

TEST_F(AudioQueue, DirectPathEdges) {
    use(32000, ENC_SIGNED | ENC_16BIT, MODE_PCM);
    aq_setup();
    int32 block[4] = {0, 0, 0, 0};
    EXPECT_EQ(aq_add(block, 0), 0);
    EXPECT_TRUE(dev.pieces.empty());

    dev.fail = true;
    EXPECT_EQ(aq_add(block, 2), -1);

    sim_mode.flag = MODE_MIDI;  // takes no PCM: nothing is converted or sent
    dev = SimDevice();
    block[0] = 8192;
    EXPECT_EQ(aq_add(block, 2), 0);
    EXPECT_TRUE(dev.pieces.empty());
    EXPECT_EQ(block[0], 8192);

    sim_mode.flag = MODE_PCM;
    dev.answers_played = false;
    EXPECT_EQ(aq_samples(), -1);
    dev.answers_played = true;
    aq_add(block, 2);
    // Without MODE_TIMING the device holds nothing back, so the 8 bytes just written count as 2
    // frames played at once.
    EXPECT_EQ(aq_samples(), 2);

    dev.requests.clear();
    EXPECT_EQ(aq_flush(0), 0);
    // The whole request list is compared, so a normal flush must wait for the device and must not
    // discard; the reverse holds below.
    EXPECT_EQ(dev.requests, std::vector<int>{OUT_REQ_FLUSH});
    dev.requests.clear();
    EXPECT_EQ(aq_flush(1), 0);
    EXPECT_EQ(dev.requests, std::vector<int>{OUT_REQ_DISCARD});
}

TEST_F(AudioQueue, SetupSizesTheQueueForTheDevice) {
    // The device's answer is cut to whole frames, so 10002 bytes become 10000, or 2500 frames of 4
    // bytes. A bucket of 8192 bytes holds 2048 frames, 46 ms at 44100 Hz; at 8000 Hz the same
    // frames would last 256 ms, so that bucket is halved to 1024.
    const struct {
        int32 rate, enc, answer;
        const char *queue_msg, *bucket_msg;
        int32 dev_frames;
    } cases[] = {
        // 5 s answered at 44100 Hz stereo 16-bit is cut to 2 s.
        {44100, ENC_SIGNED | ENC_16BIT, 882000, "Audio device queue size: 352800 bytes",
         "Write bucket size: 8192 bytes (46 msec)", 88200},
        {44100, ENC_SIGNED | ENC_16BIT, 10002, "Audio device queue size: 10000 bytes",
         "Write bucket size: 4096 bytes (23 msec)", 2500},
        // 2048 frames at 8000 Hz last longer than 0.2 s.
        {8000, ENC_MONO | ENC_ULAW, 16000, "Audio device queue size: 16000 bytes",
         "Write bucket size: 1024 bytes (128 msec)", 16000},
        // A device that says 0 still gets one frame, and a bucket of one.
        {44100, ENC_SIGNED | ENC_16BIT, 0, "Audio device queue size: 4 bytes", "Write bucket size: 4 bytes (0 msec)",
         1},
    };
    for (const auto &c : cases) {
        use(c.rate, c.enc, MODE_PCM | MODE_TIMING);
        dev.capacity = c.answer;
        // The capture keeps messages from earlier rounds, which would spoil the counts of one.
        captured_messages().clear();
        aq_setup();
        EXPECT_EQ(cap.count(c.queue_msg), 1) << c.queue_msg;
        EXPECT_EQ(cap.count(c.bucket_msg), 1) << c.bucket_msg;
        EXPECT_EQ(aq_get_dev_queuesize(), c.dev_frames);
    }
}

TEST_F(AudioQueue, MeasuresAQueueTheDeviceCannotReport) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.answers_queue_size = false;
    dev.capacity = 65536;
    aq_setup();
    // Writes go through at once until the device is full; each counts 90 %
    // of a bucket.
    const int32 frames = aq_get_dev_queuesize();
    // Eight buckets of 2048 frames fill the 65536 bytes; at 90 % each that makes about 14745
    // frames, between the bounds of 13926 and 16384.
    EXPECT_GT(frames, 65536 / 4 * 85 / 100);
    EXPECT_LE(frames, 65536 / 4);
    // The silence written for the measurement is dropped again, so it does not delay the first
    // real block.
    EXPECT_EQ(count_requests(OUT_REQ_DISCARD), 1);
    EXPECT_EQ(cap.count("Write bucket size: 8192 bytes"), 1);
}

TEST_F(AudioQueue, GivesUpMeasuringADeviceThatAlwaysBlocks) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.answers_queue_size = false;
    // With no room at all, even the first write waits for its full playing time, so no attempt
    // finds a write that goes through at once.
    dev.capacity = 0;
    aq_setup();
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(cap.count("Retry to estimate audio queue length (" + std::to_string(i) + " times)"), 1);
    EXPECT_EQ(cap.count("Can't estimate audio queue length"), 1);
    // The fallback is two buckets of 2048 frames. The first attempt and its three retries each end
    // in a discard, which makes four.
    EXPECT_EQ(aq_get_dev_queuesize(), 4096);
    EXPECT_EQ(count_requests(OUT_REQ_DISCARD), 4);
    EXPECT_EQ(cap.count("Write bucket size: 8192 bytes"), 1);
}

TEST_F(AudioQueue, MeasuringWritesSilenceInTheDeviceEncoding) {
    use(8000, ENC_MONO | ENC_ULAW, MODE_PCM | MODE_TIMING);
    dev.answers_queue_size = false;
    dev.capacity = 8192;
    aq_setup();
    ASSERT_FALSE(dev.bytes.empty());
    // Silence in u-law is 0xFF and not 0, so a buffer that was merely zeroed would fail here.
    EXPECT_TRUE(std::all_of(dev.bytes.begin(), dev.bytes.end(), [](uint8 b) { return b == 0xFF; }));
}

TEST_F(AudioQueue, PrefillsThenStreamsAndDrainsInOrder) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 176400;  // one second
    aq_setup();
    aq_set_soft_queue(0.5, 0.25);  // 10 buckets of 2048 frames, 11025 frames pre-fill
    EXPECT_EQ(aq_fill_buffer_flag, 1);

    std::vector<uint8> expected;
    // Five blocks make 10240 frames, just short of the 11025 to pre-fill; the sixth brings 12288
    // and starts the output.
    for (int i = 0; i < 5; i++) {
        Block b = ramp_block(2048, 2, i * 4096);
        expected.insert(expected.end(), b.expected.begin(), b.expected.end());
        ASSERT_EQ(aq_add(b.samples.data(), 2048), 0);
    }
    EXPECT_TRUE(dev.pieces.empty());  // still pre-filling
    EXPECT_EQ(aq_soft_filled(), 5 * 2048);
    // A call without samples must not start the output before the pre-fill is complete.
    EXPECT_EQ(aq_add(nullptr, 0), 0);
    EXPECT_TRUE(dev.pieces.empty());

    Block b = ramp_block(2048, 2, 5 * 4096);
    expected.insert(expected.end(), b.expected.begin(), b.expected.end());
    ASSERT_EQ(aq_add(b.samples.data(), 2048), 0);
    EXPECT_EQ(aq_fill_buffer_flag, 0);
    // The sixth block's bucket stays in the soft queue, so five buckets of 8192 bytes have been
    // written and 2048 frames remain until the flush.
    EXPECT_EQ(dev.written, 5 * 8192);  // the full buckets went out
    EXPECT_EQ(aq_soft_filled(), 2048);

    const double before = fake_time;
    EXPECT_EQ(aq_flush(0), 0);
    EXPECT_EQ(dev.bytes, expected);
    EXPECT_TRUE(std::all_of(dev.pieces.begin(), dev.pieces.end(), [](int32 n) { return n <= 8192; }));
    EXPECT_EQ(count_requests(OUT_REQ_FINISH), 1);
    EXPECT_EQ(count_requests(OUT_REQ_FLUSH), 1);
    EXPECT_EQ(aq_soft_filled(), 0);
    // The drain waits for the device to play what it holds.
    EXPECT_GT(fake_time - before, 0.1);
    EXPECT_LE(dev.queued, 4.0);
}

// More audio than the soft queue holds, into a device that takes two
// buckets: with and without display tracing, every byte arrives in order.
class AudioQueueFull : public AudioQueue, public testing::WithParamInterface<int> {};

TEST_P(AudioQueueFull, KeepsTheStreamWhenTheBucketsRunOut) {
    ctl->trace_playing = GetParam();
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 16384;
    aq_setup();
    // A bucket lasts 46 ms, so 0.1 s has room for two. With two more in the device, the 12 blocks
    // cannot fit, and aq_add has to wait for space without dropping or reordering data.
    aq_set_soft_queue(0.1, 0);  // two buckets, no pre-fill
    EXPECT_EQ(aq_fill_buffer_flag, 0);
    std::vector<uint8> expected;
    for (int i = 0; i < 12; i++) {
        Block b = ramp_block(2048, 2, i * 4096);
        expected.insert(expected.end(), b.expected.begin(), b.expected.end());
        ASSERT_EQ(aq_add(b.samples.data(), 2048), 0);
        EXPECT_LE(aq_soft_filled(), 2 * 2048);
    }
    EXPECT_EQ(aq_flush(0), 0);
    EXPECT_EQ(dev.bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Trace, AudioQueueFull, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "Tracing" : "NotTracing");
                         });

TEST_F(AudioQueue, DiscardDropsTheSoftQueue) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 176400;
    aq_setup();
    aq_set_soft_queue(0.5, 0.25);
    Block b = ramp_block(2048, 2, 0);
    aq_add(b.samples.data(), 2048);
    EXPECT_EQ(aq_flush(1), 0);
    EXPECT_EQ(aq_soft_filled(), 0);
    // One block is below the pre-fill, so nothing had gone to the device yet and the discard must
    // not push it out.
    EXPECT_TRUE(dev.pieces.empty());
    EXPECT_EQ(count_requests(OUT_REQ_DISCARD), 1);
    EXPECT_EQ(aq_fill_buffer_flag, 1);  // pre-fills again
}

TEST_F(AudioQueue, DeviceThatCannotDiscardIsDrained) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 176400;
    dev.can_discard = false;
    aq_setup();
    aq_set_soft_queue(0.5, 0.25);
    Block b = ramp_block(2048, 2, 0);
    aq_add(b.samples.data(), 2048);
    EXPECT_EQ(aq_flush(1), 0);
    // When the device refuses, the call reports it and falls back to a normal drain: the block is
    // played in full and the flush still returns 0.
    EXPECT_EQ(cap.count("ERROR: Can't discard audio buffer"), 1);
    EXPECT_EQ(dev.bytes, b.expected);
    EXPECT_EQ(count_requests(OUT_REQ_FLUSH), 1);
}

TEST_F(AudioQueue, StopCodeInterruptsTheDrain) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 176400;
    aq_setup();
    aq_set_soft_queue(0.5, 0.25);
    for (int i = 0; i < 3; i++) {
        Block b = ramp_block(2048, 2, 0);
        aq_add(b.samples.data(), 2048);
    }
    // Three blocks are below the pre-fill, so they are still in the soft queue when the drain
    // begins. Commands are polled during the drain: the volume change is passed over, then
    // CMD_NEXT ends it after two buckets, and the third is discarded.
    queued_commands() = {CMD_VOLUME, CMD_NEXT};  // the volume does not stop it
    EXPECT_EQ(aq_flush(0), CMD_NEXT);
    EXPECT_EQ(dev.written, 2 * 8192);
    EXPECT_EQ(aq_soft_filled(), 0);
    EXPECT_EQ(count_requests(OUT_REQ_DISCARD), 1);
    EXPECT_EQ(count_requests(OUT_REQ_FLUSH), 0);

    // While the device plays out its own queue.
    Block b = ramp_block(2048, 2, 0);
    aq_add(b.samples.data(), 2048);
    // The empty first poll lets the one bucket go out; CMD_QUIT then arrives while the device is
    // playing and must cut that wait short too.
    queued_commands() = {CMD_NONE, CMD_QUIT};
    EXPECT_EQ(aq_flush(0), CMD_QUIT);
}

TEST_F(AudioQueue, EstimatesThePositionOnItsOwnClock) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 176400;
    // With these three answers refused, the position has to come from the fake clock and the count
    // of frames written.
    dev.answers_played = dev.answers_filled = dev.answers_fillable = false;
    aq_setup();
    aq_set_soft_queue(0.0, 0.0);  // no buckets: blocks go straight out
    EXPECT_EQ(aq_samples(), 0);   // fixes the time
    Block b = ramp_block(2048, 2, 0);
    aq_add(b.samples.data(), 2048);
    EXPECT_EQ(dev.pieces.size(), 1u);
    fake_time += 1024.0 / 44100;
    EXPECT_NEAR(aq_samples(), 1024, 1);
    EXPECT_NEAR(aq_filled(), 1024, 1);
    EXPECT_NEAR(aq_fillable(), 44100 - 1024, 1);
    EXPECT_NEAR(aq_filled_ratio(), 1024.0 / 44100, 0.001);
    fake_time += 2048.0 / 44100;
    // By now 3072 frames of time have passed but only 2048 were written, so the estimate must stop
    // at what was sent.
    EXPECT_EQ(aq_samples(), 2048);
    EXPECT_EQ(aq_filled(), 0);

    // The simulated device has run on the same clock, so its own answers must agree with the
    // estimate: 2048 frames played and the whole second of 44100 free.
    dev.answers_played = dev.answers_filled = dev.answers_fillable = true;
    EXPECT_EQ(aq_samples(), 2048);
    EXPECT_EQ(aq_fillable(), 44100);
}

TEST_F(AudioQueue, NewBucketSizeGetsNewBuckets) {
    // Same bucket time (0.128 s), bucket 1024 then 4096 bytes: the second
    // layout must not reuse the first one's data block.
    use(8000, ENC_MONO, MODE_PCM | MODE_TIMING);
    dev.capacity = 16000;
    aq_setup();
    aq_set_soft_queue(1.0, 0.0);
    use(8000, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 64000;
    aq_setup();
    aq_set_soft_queue(-1.0, -1.0);
    EXPECT_EQ(cap.count("Write bucket size: 4096 bytes (128 msec)"), 1);
    std::vector<uint8> expected;
    // Each block is 8192 bytes and spans two of the new 4096-byte buckets, so a layout left from
    // the 1024-byte buckets would corrupt or lose part of the stream.
    for (int i = 0; i < 8; i++) {
        Block b = ramp_block(2048, 2, i * 4096);
        expected.insert(expected.end(), b.expected.begin(), b.expected.end());
        ASSERT_EQ(aq_add(b.samples.data(), 2048), 0);
    }
    EXPECT_EQ(aq_flush(0), 0);
    EXPECT_EQ(dev.bytes, expected);
}

TEST_F(AudioQueue, FailedDeviceWriteEndsTheTimingPath) {
    use(44100, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_TIMING);
    dev.capacity = 16384;
    aq_setup();
    aq_set_soft_queue(0.1, 0);
    dev.fail = true;
    int rc = 0;
    // The first blocks may just fill buckets and return 0, so the error is allowed to show on a
    // later call; four blocks are more than the two buckets hold.
    for (int i = 0; i < 4 && rc == 0; i++) {
        Block b = ramp_block(2048, 2, 0);
        rc = aq_add(b.samples.data(), 2048);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(aq_soft_flush(), -1);
    // The failure is lifted before the discard, which must then empty the queue and return 0 even
    // though a write failed earlier.
    dev.fail = false;
    EXPECT_EQ(aq_flush(1), 0);
}

}  // namespace
