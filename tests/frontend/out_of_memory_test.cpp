// Running out of memory inside a standard container ends the program as
// every other allocation failure does: the memory message, status 10, and
// the output device closed through the exit path, so the file it wrote is
// a valid one.  The address space is limited in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/shell.h"
#include "frontend/audio_file_writer.h"
#include "player/output/audio_queue.h"
#include "player/synth/mixer.h"
#include "support/memory.h"

// The sanitizers put their own operator new in place, which reports and
// aborts instead of calling the handler, and they reserve address space of
// their own; the optimised configuration runs this test.
#ifndef LARKSPIN_SANITIZE
namespace {

constexpr int32 kRate = 8000;
constexpr int32 kFrames = 3 * 2048;

size_t address_space_in_use() {
    std::ifstream f("/proc/self/statm");
    size_t pages = 0;
    f >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Writes a mono sine to a WAVE file, then asks a vector for more than the
// limited address space holds.
[[noreturn]] void write_then_run_out(const std::string &path) {
    wave_play_mode.name = strdup(path.c_str());
    wave_play_mode.rate = kRate;
    wave_play_mode.encoding = ENC_SIGNED | ENC_16BIT | ENC_MONO;
    play_mode = &wave_play_mode;
    opt_reverb_control = 0;
    if (play_mode->open_output() != 0) _exit(2);
    aq_setup();
    std::vector<int32> block(2048);
    for (int32 done = 0; done < kFrames; done += 2048) {
        for (int32 i = 0; i < 2048; i++)
            block[i] = static_cast<int32>(8192 * 16000 * std::sin(2 * M_PI * 440 * (done + i) / kRate));
        aq_add(block.data(), 2048);
    }
    aq_flush(0);
    set_out_of_memory_handler();
    const rlim_t limit = address_space_in_use() + (64u << 20);
    const rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
    std::vector<int32> too_big(static_cast<size_t>(limit));  // four bytes an element
    too_big[0] = 1;
    _exit(0);
}

TEST(OutOfMemoryDeathTest, AContainerThatCannotGrowEndsWithStatusTenAndAValidFile) {
    ASSERT_TRUE(have_tool("soxi")) << "soxi (sox) is missing";
    ASSERT_TRUE(have_tool("file")) << "file is missing";
    const std::string path = testing::TempDir() + "oom_" + std::to_string(getpid()) + ".wav";
    EXPECT_EXIT(write_then_run_out(path), testing::ExitedWithCode(10), "Sorry. Couldn't alloc memory.");
    EXPECT_EQ(run_shell("soxi -s " + path), std::to_string(kFrames));
    EXPECT_EQ(run_shell("soxi -c " + path), "1");
    EXPECT_EQ(run_shell("soxi -r " + path), std::to_string(kRate));
    EXPECT_NE(run_shell("file -b " + path).find("WAVE audio"), std::string::npos);
    unlink(path.c_str());
}

}  // namespace
#endif
