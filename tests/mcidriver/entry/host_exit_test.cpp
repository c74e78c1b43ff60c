// A host that ends while the device still plays, closing it without
// waiting or not at all, ends cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver_host.h"

namespace {
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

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

// The end of its input with 20 commands still queued (the worker is still
// reading the song OPEN named): the console ends at once.
TEST(HostExit, EndingWithTwentyCommandsQueuedEndsAtOnce) {
    driver_host_setup();
    const std::string song = write_song("y.mid", 30);
    WorkerHold hold;
    // The host's own sink and driver settings pass to the console, with a
    // debug log of its own.
    const std::string log_path = hold.config_dir() + "/console.log";
    setenv("LARKSPIN_DRIVER_LOG", log_path.c_str(), 1);
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execl(MCITALK_PROGRAM, MCITALK_PROGRAM, static_cast<char *>(nullptr));
        _exit(127);
    }
    unsetenv("LARKSPIN_DRIVER_LOG");
    close(in[0]);
    close(out[1]);
    std::string script = "open " + song + " type sequencer alias s\n";
    for (int i = 0; i < 20; i++) script += "seek s to 0\n";
    ASSERT_EQ(write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    // Every reply read: all 21 commands were taken.
    std::string replies;
    int lines = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines < 21 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        replies.append(buf, static_cast<size_t>(n));
        lines = 0;
        for (size_t at = 0; (at = replies.find(">\n", at)) != std::string::npos; at += 2) lines++;
    }
    EXPECT_EQ(replies.find("20 commands"), std::string::npos) << replies;  // none refused
    close(in[1]);  // the end of the input, with the 20 still queued
    // The console's closing CLOSE is sent (the library logs it) before the
    // worker may go on.
    auto count = [](const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
        return n;
    };
    for (int i = 0; i < 1000; i++) {
        const std::string log = slurp(log_path);
        if (count(log, "Queueing:") >= 21 && (count(log, "Queue, will post") >= 21 || count(log, "Queue full") > 0))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(hold.release());
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the console did not end";
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    close(out[0]);
}
}  // namespace
