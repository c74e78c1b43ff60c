// The command queue: its 20 slots, the refusals past them and of a second
// OPEN, and the release of every waiting caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver_host.h"
#include "platform/mmio.h"

namespace {
using namespace std::chrono_literals;

class CommandQueue : public ::testing::Test {
  protected:
    void SetUp() override { driver_host_setup(); }
    void TearDown() override { mci("close s wait"); }
};

TEST_F(CommandQueue, ThirtyCommandsAtOnceFillTwentySlotsAndEveryWaiterIsReleased) {
    WorkerHold hold;  // the worker reads OPEN's song only once released
    ASSERT_EQ(mci("open " + write_song("q.mid", 30) + " type sequencer alias s").rc, 0u);
    std::atomic<int> refused{0}, done{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 30; i++)
        callers.emplace_back([&] {
            const ULONG rc = mci("seek s to 0 wait").rc;
            if (rc == MCIERR_QUEUE_FULL) refused++;
            else if (rc == 0) done++;
        });
    for (int i = 0; i < 500 && refused < 10; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(refused.load(), 10);
    EXPECT_EQ(done.load(), 0);
    char text[200];
    mciGetErrorString(MCIERR_QUEUE_FULL, text, sizeof text);
    EXPECT_STRNE(text, "Unknown error.");
    ASSERT_TRUE(hold.release());
    for (auto &t : callers) t.join();
    EXPECT_EQ(done.load(), 20);
    EXPECT_EQ(mci("status s mode").text, "stopped");
}

TEST_F(CommandQueue, CloseGetsThroughBehindTwentyCommandsAndCompletesThem) {
    const uint32_t window = platform_create_window();
    WorkerHold hold;
    ASSERT_EQ(mci("open " + write_song("c.mid", 30) + " type sequencer alias s").rc, 0u);
    // One caller waits on a queued command; the rest of the queue is filled
    // with commands that notify.
    ULONG waiter_rc = 1;
    std::thread waiter([&] { waiter_rc = mci("seek s to 0 wait").rc; });
    std::this_thread::sleep_for(50ms);
    int notifying = 0;
    while (notifying < 25 && mci("seek s to 0 notify", window).rc == 0) notifying++;
    ASSERT_LE(notifying, 20);
    EXPECT_EQ(mci("play s").rc, MCIERR_QUEUE_FULL);
    ASSERT_EQ(mci("close s notify", window).rc, 0u);
    ASSERT_TRUE(hold.release());
    // The CLOSE goes first: the queued SEEKs complete as not carried out,
    // then the CLOSE itself.
    PlatformNotification n{};
    for (int i = 0; i < notifying; i++) {
        ASSERT_TRUE(next_notification(window, &n));
        EXPECT_EQ(n.value, MCI_SEEK + (2u << 16));
    }
    ASSERT_TRUE(next_notification(window, &n));
    EXPECT_EQ(n.value, ULONG{MCI_CLOSE});
    waiter.join();
    // Released, unless the notifying ones had taken its slot.
    EXPECT_EQ(waiter_rc, notifying == 19 ? MCIERR_DEVICE_NOT_READY : MCIERR_QUEUE_FULL);
    platform_destroy_window(window);
}

TEST_F(CommandQueue, ASecondOpenIsRefusedWithItsOwnCode) {
    const std::string song = write_song("o.mid", 1);
    ASSERT_EQ(mci("open " + song + " type sequencer alias s wait").rc, 0u);
    EXPECT_EQ(mci("open " + song + " type sequencer alias t wait").rc, MCIERR_DEVICE_OPEN);
    EXPECT_EQ(mci("status s mode").text, "stopped");  // the first is untouched
    ASSERT_EQ(mci("close s wait").rc, 0u);
    EXPECT_EQ(mci("open " + song + " type sequencer alias s wait").rc, 0u);
}

TEST_F(CommandQueue, UnknownMessagesAndTheOnesThatDoNothing) {
    const uint16_t id = open_direct(write_song("u.mid", 1));
    ASSERT_NE(id, 0);
    MCI_GENERIC_PARMS p{0};
    EXPECT_EQ(mciSendCommand(id, 77, 0, &p, 0), MCIERR_UNRECOGNIZED_COMMAND);
    EXPECT_EQ(mciSendCommand(id, 3, 0, &p, 0), MCIERR_UNRECOGNIZED_COMMAND);
    for (uint16_t quiet : {23, 24, 900, 901}) EXPECT_EQ(mciSendCommand(id, quiet, 0, &p, 0), 0u) << quiet;
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &p, 0), 0u);
}

TEST_F(CommandQueue, OpenFailures) {
    ULONG rc = 0;
    EXPECT_EQ(open_direct(host_dir() + "/none.mid", &rc), 0);
    EXPECT_EQ(rc, MCIERR_FILE_NOT_FOUND);
    // A media file handle that translates its data is refused.
    MMIOINFO info{};
    info.ulTranslate = MMIO_TRANSLATEDATA;
    const std::string song = write_song("t.mid", 1);
    HMMIO h = mmioOpen(song.c_str(), &info, MMIO_READ);
    ASSERT_NE(h, 0u);
    MCI_OPEN_PARMS p{};
    p.pszDeviceType = MCI_DEVTYPE_SEQUENCER;
    p.pszElementName = reinterpret_cast<const char *>(static_cast<uintptr_t>(h));
    EXPECT_EQ(mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID | MCI_OPEN_MMIO, &p, 0), MCIERR_TRANSLATED_DATA);
    mmioClose(h, 0);
}
}  // namespace
