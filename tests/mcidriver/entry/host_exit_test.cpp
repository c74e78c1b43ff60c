// A host that ends while the device still plays, closing it without
// waiting or not at all, ends cleanly.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "driver_host.h"

namespace {
int run_mcitalk(const std::string &script_text) {
    const std::string script = host_dir() + "/exit.txt";
    FILE *f = fopen(script.c_str(), "w");
    fputs(script_text.c_str(), f);
    fclose(f);
    const std::string cmd = "LARKSPIN_AUDIO_SINK=null LARKSPINDIR=" + host_dir() + " " MCITALK_PROGRAM " < " + script +
                            " > /dev/null 2>&1";
    return std::system(cmd.c_str());
}

TEST(HostExit, EndingWhilePlayingClosesTheDevice) {
    driver_host_setup();
    const std::string open = "open " + write_song("x.mid", 30) + " type sequencer alias s wait\nplay s\n";
    for (const char *end : {"close s\n", "pause s\n", ""}) {
        const int status = run_mcitalk(open + end);
        ASSERT_TRUE(WIFEXITED(status)) << end;
        EXPECT_EQ(WEXITSTATUS(status), 0) << end;
    }
}
}  // namespace
