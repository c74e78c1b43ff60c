// Tests that need an outside tool (sox, tmux, mpack, lha, ...).  Without it a
// user's plain ctest skips the test and says why; in CI (CI=true) and under
// scripts/test (LARKSPIN_REQUIRE_TOOLS=1) the test fails instead, so that a
// green run never hides a test that did not run.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

inline bool test_tools_required(void) {
    const char *ci = std::getenv("CI");
    const char *req = std::getenv("LARKSPIN_REQUIRE_TOOLS");
    return (ci != nullptr && std::strcmp(ci, "true") == 0) || (req != nullptr && std::strcmp(req, "1") == 0);
}

// Ends the test: a failure where the tools are required, else a skip.
#define TEST_TOOL_MISSING(why)                                                                         \
    do {                                                                                               \
        if (test_tools_required())                                                                     \
            GTEST_FAIL() << (why) << " (a test tool is missing: scripts/packages.sh lists TEST_PACKAGES)"; \
        else                                                                                           \
            GTEST_SKIP() << (why);                                                                     \
    } while (0)
