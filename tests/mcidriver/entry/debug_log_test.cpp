// The debug log a host names in LARKSPIN_DRIVER_LOG, seen from a console
// that loads the library: a fifo there never holds a command nor gets the
// log, an existing file is made owner-only, and a caller's element name
// reaches the log with its control bytes escaped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"
#include "driver_host.h"

namespace {
struct Console {
    bool ended = false;
    int status = -1;
    std::string err;
};

// Runs the console on a script with the log at log_path; it is killed
// when it has not ended within ten seconds.
Console run_console(const TempDir &dir, const std::string &script, const std::string &log_path) {
    const std::string in = dir.file("script.txt", script), err = dir.path + "/err.txt";
    const std::string env[] = {"LARKSPIN_DRIVER_LOG=" + log_path, "LARKSPIN_MCI_DRIVER=" LARKSPIN_DRIVER_LIBRARY,
                               "LARKSPINDIR=" + host_dir(), "LARKSPIN_AUDIO_SINK=null", "LARKSPIN_CLOCK_FACTOR=20"};
    char *envp[] = {const_cast<char *>(env[0].c_str()), const_cast<char *>(env[1].c_str()),
                    const_cast<char *>(env[2].c_str()), const_cast<char *>(env[3].c_str()),
                    const_cast<char *>(env[4].c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int i = open(in.c_str(), O_RDONLY), o = open("/dev/null", O_WRONLY),
                  e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        execle(MCITALK_PROGRAM, MCITALK_PROGRAM, static_cast<char *>(nullptr), envp);
        _exit(127);
    }
    Console c;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t done = 0;
    while ((done = waitpid(pid, &c.status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &c.status, 0);
    }
    c.ended = done == pid && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
    std::ifstream f(err);
    std::stringstream s;
    s << f.rdbuf();
    c.err = s.str();
    return c;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class DebugLog : public ::testing::Test {
  protected:
    void SetUp() override { driver_host_setup(); }
    TempDir dir;
    const std::string script = "open sequencer alias s wait\nclose s wait\n";
};

TEST_F(DebugLog, AFifoIsRefusedWithoutHoldingTheFirstCommand) {
    const std::string fifo = dir.path + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No reader: opening it for writing would wait for one.
    Console c = run_console(dir, script, fifo);
    EXPECT_TRUE(c.ended) << c.status << c.err;
    // With a reader it opens, but it is still not the log's file.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    c = run_console(dir, script, fifo);
    EXPECT_TRUE(c.ended) << c.status << c.err;
    EXPECT_NE(c.err.find("not a regular file"), std::string::npos) << c.err;
    char buf[64];
    EXPECT_LE(read(reader, buf, sizeof buf), 0);  // nothing was written into it
    close(reader);
}

TEST_F(DebugLog, AnExistingLogIsMadeOwnerOnlyAndEmptied) {
    const std::string log = dir.file("old.log", "earlier lines\n");
    ASSERT_EQ(chmod(log.c_str(), 0644), 0);
    ASSERT_TRUE(run_console(dir, script, log).ended);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string text = slurp(log);
    EXPECT_EQ(text.find("earlier lines"), std::string::npos);
    EXPECT_EQ(text.rfind("Message Sent:1\n", 0), 0u) << text;
}

TEST_F(DebugLog, ControlBytesOfAnElementNameAreEscaped) {
    const std::string log = dir.path + "/new.log";
    // The console reads lines, so a line feed cannot be typed; escape and
    // carriage return can.
    const std::string name = dir.path + "/a\x1b[2Jb\rc\\d.mid";
    ASSERT_TRUE(run_console(dir, "open \"" + name + "\" alias s wait\nload s \"" + name + "\"\n", log).ended);
    const std::string text = slurp(log);
    const std::string shown = dir.path + "/a\\x1b[2Jb\\rc\\\\d.mid";
    EXPECT_NE(text.find("Enter place A: " + shown + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // created owner-only
}

TEST_F(DebugLog, CueAndSeekLinesCarryTheirValues) {
    const std::string log = dir.path + "/cue.log";
    const std::string song = write_song("cue.mid", 1);
    ASSERT_TRUE(run_console(dir,
                            "open " + song + " alias s wait\nseek s to 1500\nsetcuepoint s on at 300\n"
                            "setpositionadvise s on every 3000\nplay s wait\nclose s wait\n",
                            log)
                    .ended);
    const std::string text = slurp(log);
    // Stopped: the position moves at once and no SEEK is pending.
    EXPECT_NE(text.find("Mode: 4 SeekTo: -1\n"), std::string::npos) << text;
    // The notification's result, window, the record that fired, its type,
    // and the advice record's window and address.
    const std::regex cue("Notify Return:[0-9]+ Window: [0-9A-F]+ CuePoint: [0-9A-F]+ MsgType 1283 Callback [0-9A-F]+\n"
                         " PosAdvise: [0-9A-F]+\n");
    const std::regex advice("Notify Return:[0-9]+ Window: [0-9A-F]+ CuePoint: [0-9A-F]+ MsgType 1282 Callback [0-9A-F]+\n"
                            " PosAdvise: [0-9A-F]+\n");
    EXPECT_TRUE(std::regex_search(text, cue)) << text;
    EXPECT_TRUE(std::regex_search(text, advice)) << text;
}
}  // namespace
