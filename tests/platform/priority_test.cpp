// Thread priority changes on the real system: a thread that is boosted and
// lowered again, over and over, ends at the nice value it started with,
// whether the system grants the raise, refuses it (an unprivileged thread)
// or clamps it at the end of the range.  Each case runs in a child process,
// since dropping privileges cannot be undone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/kernel.h"

namespace {
struct PriorityCase {
    const char *name;
    bool drop_privileges;
    int start_nice;  // set before the cycles
    int boosted_nice;  // expected while boosted; start_nice when the raise is refused
};

// Exit codes of the child: 0 all well, else the first check that failed.
enum ChildResult { kOk = 0, kSetupFailed, kStillPrivileged, kWrongStart, kWrongBoost, kDrifted, kWrongRecord };

int cycle_in_child(const PriorityCase &c, int cycles) {
    const TID me = static_cast<TID>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, me, c.start_nice) != 0) return kSetupFailed;
    if (c.drop_privileges) {
        // With no nice headroom and no root, a thread may only be made nicer.
        rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NICE, &none) != 0) return kSetupFailed;
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kSetupFailed;
        if (setpriority(PRIO_PROCESS, me, c.start_nice - 1) == 0) return kStillPrivileged;
    }
    if (getpriority(PRIO_PROCESS, me) != c.start_nice) return kWrongStart;
    for (int i = 0; i < cycles; i++) {
        DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, +30, me);
        if (getpriority(PRIO_PROCESS, me) != c.boosted_nice) return kWrongBoost;
        DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -30, me);
        if (getpriority(PRIO_PROCESS, me) != c.start_nice) return kDrifted;
    }
    if (platform_priority_delta(me) != 0) return kWrongRecord;
    return kOk;
}

void PrintTo(const PriorityCase &c, std::ostream *os) { *os << c.name; }

class PriorityCycles : public testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityCycles, ThreadEndsWhereItStarted) {
    const PriorityCase &c = GetParam();
    if (!c.drop_privileges && geteuid() != 0)
        GTEST_SKIP() << "a granted raise needs root; the refused and clamped cases still run";
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) _exit(cycle_in_child(c, 1000));
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    const char *what[] = {"ok", "setup failed", "still privileged", "wrong start", "wrong nice while boosted",
                          "nice drifted after the lower", "wrong recorded delta"};
    const int code = WEXITSTATUS(st);
    EXPECT_EQ(code, kOk) << (code < 7 ? what[code] : "?");
}

std::string case_name(const testing::TestParamInfo<PriorityCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Table, PriorityCycles,
    testing::Values(PriorityCase{"RefusedRaiseUnprivileged", true, 0, 0},
                    PriorityCase{"RefusedRaiseNearTheNicestEnd", true, 18, 18},
                    PriorityCase{"GrantedRaise", false, 0, -3},
                    PriorityCase{"RaiseClampedAtTheTop", false, -19, -20},
                    PriorityCase{"GrantedRaiseFromTheNicestEnd", false, 19, 16}),
    case_name);
}  // namespace
