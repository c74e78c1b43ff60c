// Driver notifications reach the window named, in order, on the layer's
// delivery thread; window 0 or an unknown window drops them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/driver_notify.h"
#include "platform/media.h"
#include "tests/platform/stub_access.h"

// Each test creates its own windows, gets notifications posted to them, by a driver command or
// directly through mdmDriverNotify, and takes them back out with platform_window_wait. The user
// parameter and the value travel with a notification, so the receiver can tell which post it
// holds. Waits of 2000 ms are for notifications that must come; the waits of 10 and 50 ms are
// expected to run out empty.
TEST(DriverNotify, CompletionReachesTheWindowOffTheCallersThread) {
    stub_driver();
    const uint32_t w = platform_create_window();
    ASSERT_NE(w, 0u);
    ASSERT_EQ(mciSendString("open song.mid alias n notify", nullptr, 0, w, 11), 0u);
    PlatformNotification got{};
    ASSERT_TRUE(platform_window_wait(w, &got, 2000));
    EXPECT_EQ(got.msg_type, MM_MCINOTIFY);
    EXPECT_EQ(got.value, MCI_OPEN);
    EXPECT_EQ(got.user_parm, 11);
    EXPECT_NE(got.device_id, 0);
    EXPECT_NE(got.delivered_on, std::this_thread::get_id());

    // The stub posts from this (the caller's) thread; delivery is elsewhere.
    ASSERT_EQ(mciSendString("play n notify", nullptr, 0, w, 12), 0u);
    ASSERT_TRUE(platform_window_wait(w, &got, 2000));
    EXPECT_EQ(got.value, MCI_PLAY);
    EXPECT_EQ(got.user_parm, 12);
    EXPECT_NE(got.delivered_on, std::this_thread::get_id());
    EXPECT_FALSE(platform_window_wait(w, &got, 50));  // nothing else came
    mciSendString("close n", nullptr, 0, 0, 0);
    platform_destroy_window(w);
}

TEST(DriverNotify, OrderPerWindowFromManyThreads) {
    const uint32_t a = platform_create_window(), b = platform_create_window();
    std::vector<std::thread> posters;
    for (uint16_t t = 0; t < 4; t++)
        posters.emplace_back([=] {
            // Poster t sends 0 to 199 under its own number, even values to a and odd ones to b, so
            // each window gets 100 from each of the four posters, 400 in all.
            for (uint32_t i = 0; i < 200; i++)
                EXPECT_EQ(mdmDriverNotify(1, (i & 1) ? b : a, MM_MCIPOSITIONCHANGE, t, i), 0u);
        });
    for (auto &p : posters) p.join();
    for (uint32_t w : {a, b}) {
        // UINT32_MAX marks a poster not heard from yet; 0 would not do, because it is a real first
        // value for window a.
        std::vector<uint32_t> last(4, UINT32_MAX);
        for (int n = 0; n < 400; n++) {
            PlatformNotification got{};
            ASSERT_TRUE(platform_window_wait(w, &got, 2000));
            ASSERT_LT(got.user_parm, 4);
            EXPECT_EQ(got.value & 1, w == b ? 1u : 0u);
            if (last[got.user_parm] != UINT32_MAX) {
                // Order holds only within one poster, as the threads may interleave freely. Rising
                // values also rule out duplicates, so 400 arrivals mean that none was lost.
                EXPECT_GT(got.value, last[got.user_parm]);
            }
            last[got.user_parm] = got.value;
        }
        platform_destroy_window(w);
    }
}

TEST(DriverNotify, UnknownWindowsDrop) {
    const uint32_t w = platform_create_window();
    const uint32_t gone = platform_create_window();
    platform_destroy_window(gone);
    EXPECT_EQ(mdmDriverNotify(1, 0, MM_MCICUEPOINT, 0, 1), MCIERR_INVALID_CALLBACK_HANDLE);
    EXPECT_EQ(mdmDriverNotify(1, gone, MM_MCICUEPOINT, 0, 2), MCIERR_INVALID_CALLBACK_HANDLE);
    EXPECT_EQ(mdmDriverNotify(1, 0xBADBEEF, MM_MCICUEPOINT, 0, 3), MCIERR_INVALID_CALLBACK_HANDLE);
    PlatformNotification got{};
    EXPECT_FALSE(platform_window_wait(gone, &got, 10));
    // The value 4 follows the refused 1 to 3, so the value that arrives shows which post got
    // through.
    EXPECT_EQ(mdmDriverNotify(1, w, MM_MCICUEPOINT, 5, 4), 0u);
    ASSERT_TRUE(platform_window_wait(w, &got, 2000));
    EXPECT_EQ(got.msg_type, MM_MCICUEPOINT);
    EXPECT_EQ(got.value, 4u);  // only the one sent to a live window arrived
    EXPECT_FALSE(platform_window_wait(w, &got, 50));
    platform_destroy_window(w);
}
