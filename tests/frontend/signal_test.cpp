// Signals: an interrupt ends playing through the common exit path (the file
// being written keeps a correct header), then ends the program by SIGINT
// itself, so a calling shell loop stops too; a terminate signal does the
// same with status 1; a program blocked on its input still ends soon, the
// same way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sine_fixture.h"

namespace {
struct Child {
    pid_t pid = -1;
    int in = -1, err = -1;
};

Child spawn(const std::vector<std::string> &args) {
    Child c;
    int in[2], err[2];
    if (pipe(in) || pipe(err)) return c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        close(in[1]);
        close(err[0]);
        // The program starts with the signals as a shell would give them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        std::string prog = larkspin_path();
        std::vector<char *> argv{const_cast<char *>(prog.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    c.in = in[1];
    c.err = err[0];
    return c;
}

// Waits at most `limit` seconds; the exit status, or -1 when still running.
int wait_status(const Child &c, double limit, double *took) {
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        int st = 0;
        if (waitpid(c.pid, &st, WNOHANG) == c.pid) {
            *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (std::chrono::steady_clock::now() - t0 > std::chrono::duration<double>(limit)) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

uint64_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint32_t le32(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

std::string long_song_setup(const std::string &dir) {
    std::string cfg = make_sine_setup(dir);
    write_long_sine_song(dir, "long.mid");
    return cfg;
}

struct SignalCase {
    int sig;
    int status;
    const char *notice;
};
}  // namespace

TEST(Signals, InterruptAndTerminateCloseTheFileWithItsHeader) {
    for (SignalCase sc : {SignalCase{SIGINT, 128 + SIGINT, "Terminated sig=0x02\n"}, SignalCase{SIGTERM, 1, "Terminated sig=0x0f\n"}}) {
        std::string dir = make_temp_dir("sig");
        std::string cfg = long_song_setup(dir);
        std::string out = dir + "/long.wav";
        Child c = spawn({"-c", cfg, "-Ow", "-o", out, dir + "/long.mid"});
        ASSERT_GT(c.pid, 0);
        // Wait until some audio is written, then signal.
        for (int i = 0; i < 500 && file_size(out) < 200000; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(c.pid, sc.sig);
        double took = 0;
        int status = wait_status(c, 5, &took);
        std::string err = drain(c.err);
        close(c.in);
        ASSERT_EQ(status, sc.status) << err;
        EXPECT_NE(err.find(sc.notice), std::string::npos) << err;
        std::string head(44, '\0');
        FILE *f = fopen(out.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(head.data(), 1, 44, f), 44u);
        fclose(f);
        EXPECT_EQ(le32(head, 4) + 8, file_size(out));
        EXPECT_EQ(le32(head, 40) + 44, file_size(out));
    }
}

// Blocked on standard input, the program ends by the fallback alarm; four
// interrupts end it as one does.
struct BlockedCase {
    const char *name;
    int sig;
    int count;
    int status;
};

void PrintTo(const BlockedCase &c, std::ostream *os) { *os << c.name; }

class BlockedOnInput : public testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedOnInput, SignalEndsTheProgramSoonWithItsStatus) {
    const BlockedCase &bc = GetParam();
    std::string dir = make_temp_dir("sigin");
    std::string cfg = make_sine_setup(dir);
    Child c = spawn({"-c", cfg, "-Or", "-o", dir + "/x.raw", "-"});
    ASSERT_GT(c.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < bc.count; i++) {
        kill(c.pid, bc.sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double took = 0;
    int status = wait_status(c, 4, &took);
    if (status == -1) kill(c.pid, SIGKILL);
    std::string err = drain(c.err);
    close(c.in);
    ASSERT_NE(status, -1) << "still running 4 s after the signal";
    EXPECT_EQ(status, bc.status) << err;
    EXPECT_LE(took, 3.0);
}

std::string blocked_name(const testing::TestParamInfo<BlockedCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, BlockedOnInput,
                         testing::Values(BlockedCase{"OneInterrupt", SIGINT, 1, 128 + SIGINT},
                                         BlockedCase{"FourInterrupts", SIGINT, 4, 128 + SIGINT},
                                         BlockedCase{"Terminate", SIGTERM, 1, 1}),
                         blocked_name);

// larkspin -Or -o /dev/null song.mid 2>&1 | head -2, in a folder whose own
// configuration holds the instrument: once head has gone, the program's
// next line raises SIGPIPE, and its notice goes to the same broken pipe.
TEST(Signals, BrokenPipeOnStandardOutputAndErrorEndsTheProgramOnce) {
    std::string dir = make_temp_dir("sigpipe");
    make_sine_setup(dir);
    write_file(dir + "/larkspin.cfg", read_file(dir + "/sine.cfg"));
    write_long_sine_song(dir, "song.mid", true);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t player = fork();
    ASSERT_NE(player, -1);
    if (player == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        std::string prog = larkspin_path();
        execl(prog.c_str(), prog.c_str(), "-Or", "-o", "/dev/null", "song.mid", static_cast<char *>(nullptr));
        _exit(127);
    }
    pid_t head = fork();
    ASSERT_NE(head, -1);
    if (head == 0) {
        dup2(p[0], 0);
        close(p[0]);
        close(p[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execlp("head", "head", "-2", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[0]);
    close(p[1]);
    double took = 0;
    int status = wait_status(Child{player, -1, -1}, 5, &took);
    if (status == -1) {
        // Still spinning: it ignores SIGTERM too, so stop it for good.
        kill(player, SIGKILL);
        waitpid(player, nullptr, 0);
    }
    int head_status = 0;
    waitpid(head, &head_status, 0);
    ASSERT_TRUE(WIFEXITED(head_status));
    ASSERT_EQ(WEXITSTATUS(head_status), 0) << "head did not run";
    EXPECT_EQ(status, 1) << "still running 5 s after the start, or the wrong status";
}
