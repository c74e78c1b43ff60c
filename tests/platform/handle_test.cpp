// Kernel handles are checked ids: whatever a caller passes, a handle that
// names no live semaphore of the right kind gives error 6, never a crash.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {
// Every call that takes an event semaphore, then every one that takes a mutex.
std::vector<APIRET> event_calls(HEV h) {
    uint32_t n;
    // A braced list is evaluated left to right, so the close comes last. The wait has a timeout of
    // 0, so a handle accepted by mistake cannot hang the test.
    return {DosPostEventSem(h), DosResetEventSem(h, &n), DosQueryEventSem(h, &n), DosWaitEventSem(h, 0),
            DosCloseEventSem(h)};
}
std::vector<APIRET> mutex_calls(HMTX h) {
    return {DosRequestMutexSem(h, 0), DosReleaseMutexSem(h), DosCloseMutexSem(h)};
}

// The handle is made by a function that the test body calls, so the semaphores are created and
// closed while the test runs and not while the cases are being registered.
struct BadHandle {
    const char *name;
    std::function<uint32_t()> make;
};

// Gives back an id that was valid once: the semaphore is already closed, so the caller has nothing
// to release.
HEV closed_event() {
    HEV h;
    DosCreateEventSem(nullptr, &h, 0, 1);
    DosCloseEventSem(h);
    return h;
}
HMTX closed_mutex() {
    HMTX h;
    DosCreateMutexSem(nullptr, &h, 0, 0);
    DosCloseMutexSem(h);
    return h;
}

// GoogleTest finds this by argument type and uses it to show the parameter by name instead of as
// raw bytes.
void PrintTo(const BadHandle &c, std::ostream *os) { *os << c.name; }

class BadKernelHandle : public ::testing::TestWithParam<BadHandle> {};
}  // namespace

TEST_P(BadKernelHandle, GivesInvalidHandleToEveryCall) {
    // Both handle types are 32-bit numbers, so the same value can be put through the event calls
    // and the mutex calls.
    const uint32_t h = GetParam().make();
    for (APIRET rc : event_calls(h)) EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
    for (APIRET rc : mutex_calls(h)) EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, BadKernelHandle,
    ::testing::Values(BadHandle{"ClosedEvent", closed_event}, BadHandle{"ClosedMutex", closed_mutex},
                      BadHandle{"ClosedAfterManyNew",
                                [] {
                                    const HEV old = closed_event();
                                    // The old id is taken first and 5000 semaphores come and go
                                    // after it; the old id must still be refused then.
                                    for (int i = 0; i < 5000; i++) {
                                        HEV h;
                                        DosCreateEventSem(nullptr, &h, 0, 0);
                                        DosCloseEventSem(h);
                                    }
                                    return old;
                                }},
                      BadHandle{"Zero", [] { return 0u; }}, BadHandle{"MadeUp", [] { return 0x7355608u; }},
                      BadHandle{"Largest", [] { return 0xFFFFFFFFu; }}),
    [](const ::testing::TestParamInfo<BadHandle> &i) { return std::string(i.param.name); });

TEST(KernelHandles, AHandleOfTheOtherKindIsInvalid) {
    HEV ev;
    HMTX mx;
    ASSERT_EQ(DosCreateEventSem(nullptr, &ev, 0, 0), NO_ERROR);
    ASSERT_EQ(DosCreateMutexSem(nullptr, &mx, 0, 0), NO_ERROR);
    // Each list ends in a close of the wrong kind. It must be refused without destroying anything,
    // since the calls further down need both semaphores alive.
    for (APIRET rc : mutex_calls(ev)) EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
    for (APIRET rc : event_calls(mx)) EXPECT_EQ(rc, ERROR_INVALID_HANDLE);
    // Both are still usable as what they are.
    EXPECT_EQ(DosPostEventSem(ev), NO_ERROR);
    EXPECT_EQ(DosRequestMutexSem(mx, 0), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(mx), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(ev), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(mx), NO_ERROR);
}

TEST(KernelHandles, IdsAreNeverReusedAndFitIn32Bits) {
    std::vector<HEV> seen;
    for (int i = 0; i < 100; i++) {
        HEV h;
        ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, 0), NO_ERROR);
        EXPECT_NE(h, 0u);
        // Closed ids stay in the list, so a new id is compared with every earlier one: 0 + 1 + ...
        // + 99 = 4950 comparisons.
        for (HEV s : seen) ASSERT_NE(h, s);
        seen.push_back(h);
        // Closing at once is what gives an id the chance to be reused; semaphores kept open would
        // differ anyway.
        DosCloseEventSem(h);
    }
    static_assert(sizeof(HEV) == 4 && sizeof(HMTX) == 4, "handles are kept in 32-bit record fields");
}

TEST(KernelHandles, MissingOutputPointerIsRefused) {
    EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosCreateMutexSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
}

// A thread blocked on a semaphore that another thread closes is released
// with the error instead of waiting for ever.
TEST(KernelHandles, ClosingReleasesBlockedWaiters) {
    HEV ev;
    HMTX mx;
    DosCreateEventSem(nullptr, &ev, 0, 0);
    DosCreateMutexSem(nullptr, &mx, 0, 1);  // owned by this thread
    APIRET ev_rc = 0, mx_rc = 0;
    std::thread a([&] { ev_rc = DosWaitEventSem(ev, SEM_INDEFINITE_WAIT); });
    std::thread b([&] { mx_rc = DosRequestMutexSem(mx, SEM_INDEFINITE_WAIT); });
    // Gives both threads time to block. One that comes late finds the handle already closed and
    // gets the same error, so the delay decides which path is tried and not the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(DosCloseEventSem(ev), NO_ERROR);
    EXPECT_EQ(DosCloseMutexSem(mx), NO_ERROR);
    a.join();
    b.join();
    // The results are plain variables, so they may be read only after the joins.
    EXPECT_EQ(ev_rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(mx_rc, ERROR_INVALID_HANDLE);
}

// Many threads using, closing and reusing handles at once: every call
// gives success or error 6, and the semaphores that stay open still work.
TEST(KernelHandles, ConcurrentUseAndClose) {
    std::vector<HEV> hs(64);
    for (HEV &h : hs) DosCreateEventSem(nullptr, &h, 0, 0);
    std::atomic<int> odd{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            uint32_t n;
            for (int i = 0; i < 2000; i++) {
                // The step of 7 shares no factor with 64, so every 64 rounds take a thread through
                // all the handles: thread 1 starts with 1, 8, 15.
                const HEV h = hs[(i * 7 + t) % hs.size()];
                // A timeout is a fair answer here, because another thread may reset the semaphore
                // between this post and this wait.
                for (APIRET rc : {DosPostEventSem(h), DosWaitEventSem(h, 0), DosResetEventSem(h, &n)})
                    if (rc != NO_ERROR && rc != ERROR_INVALID_HANDLE && rc != ERROR_TIMEOUT) odd++;
            }
        });
    ts.emplace_back([&] {
        // Closes only the even places while the other threads are using them; the odd ones must
        // come through unharmed.
        for (size_t i = 0; i < hs.size(); i += 2) DosCloseEventSem(hs[i]);
    });
    for (auto &t : ts) t.join();
    EXPECT_EQ(odd.load(), 0);
    for (size_t i = 1; i < hs.size(); i += 2) {
        // Posting first makes the wait with timeout 0 succeed whatever state the threads left
        // behind.
        EXPECT_EQ(DosPostEventSem(hs[i]), NO_ERROR);
        EXPECT_EQ(DosWaitEventSem(hs[i], 0), NO_ERROR);
        DosCloseEventSem(hs[i]);
    }
}
