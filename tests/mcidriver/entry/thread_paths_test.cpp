// Commands from many threads at once while a song plays: the paths that
// callers, the worker and the mixer's callback share.  Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driver_host.h"

namespace {
using namespace std::chrono_literals;

// Five threads send play, stop, pause, seek, status, format and cue point commands to one playing
// song for about 400 ms, then the song is closed from yet another thread. Their interleaving is
// not predictable, so the checks cover return codes and progress, not the mode or position
// reached.
TEST(ThreadPaths, PlayPauseSeekStopAndCloseFromOtherThreadsWhilePlaying) {
    driver_host_setup();
    const uint32_t window = platform_create_window();
    ASSERT_EQ(mci("open " + write_song("t.mid", 60) + " type sequencer alias s wait").rc, 0u);
    ASSERT_EQ(mci("setpositionadvise s on every 100", window).rc, 0u);
    ASSERT_EQ(mci("play s").rc, 0u);
    std::atomic<bool> quit{false};
    std::atomic<int> rounds{0};
    auto loop = [&](std::vector<std::string> commands) {
        // The command list is captured by copy because the parameter is gone once loop returns,
        // while the thread goes on reading it.
        return std::thread([&, commands] {
            while (!quit) {
                for (const std::string &c : commands) {
                    const ULONG rc = mci(c, window).rc;
                    // Another thread can change the time format between the cue point's on and
                    // off, so 600 may name two different places; a cue point not found or too many
                    // of them is therefore accepted, as is a full queue.
                    EXPECT_TRUE(rc == 0 || rc == MCIERR_QUEUE_FULL || rc == MCIERR_CUEPOINT_NOT_FOUND ||
                                rc == MCIERR_CUEPOINT_LIMIT_REACHED)
                        << c << " gave " << rc;
                }
                rounds++;
                std::this_thread::sleep_for(2ms);
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(loop({"play s", "stop s"}));
    threads.push_back(loop({"pause s", "resume s"}));
    threads.push_back(loop({"seek s to 30000", "play s notify"}));
    threads.push_back(loop({"status s position", "status s mode", "set s time format milliseconds",
                            "set s time format mmtime"}));
    threads.push_back(loop({"setcuepoint s on at 600", "setcuepoint s off at 600"}));
    std::this_thread::sleep_for(400ms);
    quit = true;
    // A command that never returned would hold the test here.
    for (auto &t : threads) t.join();
    EXPECT_GT(rounds.load(), 20);
    // Close from another thread while it plays; every caller comes back.
    ASSERT_EQ(mci("resume s").rc, 0u);
    // The last command before the threads ended may have been a stop, so the song is started again
    // for the close to interrupt.
    ASSERT_EQ(mci("play s").rc, 0u);
    std::thread closer([] { EXPECT_EQ(mci("close s wait").rc, 0u); });
    closer.join();
    EXPECT_EQ(mci("status s mode").rc, MCIERR_INVALID_DEVICE_NAME);  // gone
    platform_destroy_window(window);
}
}  // namespace
