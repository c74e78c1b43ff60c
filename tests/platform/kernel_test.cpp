// Event and mutex semaphores, priority bookkeeping, thread information.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel.h"

// The tests judge the kernel layer by its return codes, its post counts and the time a wait takes.
// Whatever has to happen on another thread runs in a std::thread that is joined before its result
// is checked. Each semaphore is created and closed within one test, so no handle is shared between
// them. The thread test takes its own id from the information blocks and uses it to look up its
// priority record.
TEST(EventSem, PostCountsAndReset) {
    HEV h = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, 0), NO_ERROR);
    // Starts at a value the query has to overwrite, so the 0 below cannot be a leftover.
    uint32_t n = 99;
    EXPECT_EQ(DosQueryEventSem(h, &n), NO_ERROR);
    EXPECT_EQ(n, 0u);
    DosPostEventSem(h);
    DosPostEventSem(h);
    DosPostEventSem(h);
    // Reset reports the posts it clears: three posts give 3, and a second reset gives 0 and still
    // succeeds.
    EXPECT_EQ(DosResetEventSem(h, &n), NO_ERROR);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(DosResetEventSem(h, &n), NO_ERROR);
    EXPECT_EQ(n, 0u);
    DosCloseEventSem(h);

    ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, 1), NO_ERROR);  // created posted
    EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);
    DosCloseEventSem(h);
}

TEST(EventSem, WaitsWithAndWithoutTimeout) {
    HEV h = 0;
    DosCreateEventSem(nullptr, &h, 0, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DosWaitEventSem(h, 50), ERROR_TIMEOUT);
    // The 5 ms of slack allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    std::thread poster([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        DosPostEventSem(h);
    });
    EXPECT_EQ(DosWaitEventSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
    poster.join();
    // A posted semaphore stays posted until reset.
    EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR);
    DosCloseEventSem(h);
}

TEST(EventSem, PostWakesEveryWaiter) {
    HEV h = 0;
    DosCreateEventSem(nullptr, &h, 0, 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 8; i++)
        waiters.emplace_back([&] {
            // The limit turns a lost wake-up into a count below 8 instead of a hang.
            if (DosWaitEventSem(h, 5000) == NO_ERROR) woken++;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DosPostEventSem(h);
    for (auto &t : waiters) t.join();
    EXPECT_EQ(woken.load(), 8);
    DosCloseEventSem(h);
}

TEST(MutexSem, ExcludesAndNests) {
    HMTX m = 0;
    ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, 0), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);  // owner again
    APIRET other = NO_ERROR;
    // Ownership belongs to a thread, so only a request from another thread can be shut out.
    std::thread t([&] { other = DosRequestMutexSem(m, 30); });
    t.join();
    EXPECT_EQ(other, ERROR_TIMEOUT);
    std::thread t2([&] { other = DosReleaseMutexSem(m); });
    t2.join();
    EXPECT_EQ(other, ERROR_NOT_OWNER);
    // Two requests need two releases; after only one, the request in t3 would time out.
    DosReleaseMutexSem(m);
    DosReleaseMutexSem(m);
    std::thread t3([&] {
        other = DosRequestMutexSem(m, 1000);
        DosReleaseMutexSem(m);
    });
    t3.join();
    EXPECT_EQ(other, NO_ERROR);
    DosCloseMutexSem(m);
}

TEST(Threads, InfoBlocksAndPriorityRecord) {
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
    TID me = tib->tib_ptib2->tib2_ultid;
    EXPECT_NE(me, 0u);
    TID other = 0;
    std::thread t([&] {
        TIB *t2;
        DosGetInfoBlocks(&t2, nullptr);
        other = t2->tib_ptib2->tib2_ultid;
    });
    t.join();
    EXPECT_NE(other, me);
    // Measured against the starting value, so the test need not assume that it is 0.
    int32_t before = platform_priority_delta(me);
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, 30, me);
    EXPECT_EQ(platform_priority_delta(me), before + 30);
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -30, me);
    EXPECT_EQ(platform_priority_delta(me), before);
}
