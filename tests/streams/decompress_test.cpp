// Decompression through a temporary file: fake decompressors on PATH record
// the argument vector they were started with and the temporary file's mode,
// so the tests see that the file name arrives as one argument (no shell),
// that the file is private, and that it is gone after close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/message_log.h"
#include "common/temp_dir.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "streams/input_file.h"

namespace {
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// SetUp puts fake programs ahead of the real ones on PATH and points TMPDIR into the test's own
// directory. Both variables belong to the whole process, so TearDown must put them back for the
// tests that follow.
struct DecompressTest : testing::Test {
    TempDir d;
    MessageCapture cap;
    std::string tmpdir, record, saved_path, saved_tmpdir;
    bool had_tmpdir = false;
    void SetUp() override {
        url_add_module(&URL_module_file);
        url_add_module(&URL_module_dir);
        url_add_module(&URL_module_pipe);
        // The space and the semicolon would split this path if a shell ever parsed it. The slashes
        // inside it make it several directories deep, hence create_directories.
        tmpdir = d.path + "/tmp dir; touch " + d.path + "/pwned";
        std::filesystem::create_directories(tmpdir);
        std::string bin = d.path + "/bin";
        mkdir(bin.c_str(), 0755);
        record = d.path + "/argv";
        // Writes its name and arguments one a line, the mode of each file
        // argument, then the content of the file arguments.
        std::string script = "#!/bin/sh\n{ basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                             record + "'\nfor a in \"$@\"; do if [ -f \"$a\" ]; then stat -c 'mode %a' \"$a\" >> '" +
                             record + "'; cat \"$a\"; fi; done\n";
        // One script serves all the names and learns from $0 which was called. It copies its file
        // argument to the output unchanged, so a song "unpacks" to its own bytes.
        for (const char *prog : {"gunzip", "bunzip2", "zcat", "unzip", "lha", "shorten", "wav2pat"}) {
            std::string p = bin + "/" + prog;
            std::ofstream(p) << script;
            chmod(p.c_str(), 0755);
        }
        saved_path = getenv("PATH");
        // The old PATH stays behind the fakes because the script itself needs basename, stat and
        // cat.
        setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
        if (const char *t = getenv("TMPDIR")) had_tmpdir = true, saved_tmpdir = t;
        setenv("TMPDIR", tmpdir.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path.c_str(), 1);
        if (had_tmpdir)
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> v;
        std::istringstream in(slurp(record));
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
};

struct DecompCase {
    const char *ext;
    // The table shows the levels: 0 reads even .gz as it is, 1 leaves .wav alone, and 2 runs
    // wav2pat on it.
    int decompress;
    std::vector<std::string> argv;  // "TMP": the temporary file; empty: read as it is
};
class Decompressors : public DecompressTest, public testing::WithParamInterface<DecompCase> {};

TEST_P(Decompressors, RunFromAnArgumentListOverAPrivateTemporaryFile) {
    const DecompCase &c = GetParam();
    std::string song = d.file(std::string("song.mid") + c.ext, "packed bytes");
    InputFile *tf = open_file(song.data(), c.decompress, 1);
    ASSERT_NE(tf, nullptr);
    std::string got;
    char b[64];
    long n;
    while ((n = tf_read(b, 1, sizeof b, tf)) > 0) got.append(b, static_cast<size_t>(n));
    EXPECT_EQ(got, "packed bytes");
    if (c.argv.empty()) {
        EXPECT_EQ(tf->tmpname, nullptr);
        close_file(tf);
        return;
    }
    ASSERT_NE(tf->tmpname, nullptr);
    std::string tmp = tf->tmpname;
    std::string prefix = tmpdir + "/larkspin-tmp";
    // The name is made of the prefix, a counter, the process id and the extension as the table
    // spells it, so song.mid.GZ still gives a name ending in .gz.
    std::string suffix = "-" + std::to_string(getpid()) + (std::string(c.ext) == ".GZ" ? ".gz" : c.ext);  // the row's own
    EXPECT_EQ(tmp.compare(0, prefix.size(), prefix), 0) << tmp;
    EXPECT_EQ(tmp.compare(tmp.size() - suffix.size(), suffix.size(), suffix), 0) << tmp;
    std::vector<std::string> want;
    // The real name is known only after the open, so it replaces "TMP" here. The mode line comes
    // last because the script lists all its arguments before it looks at files.
    for (const std::string &a : c.argv) want.push_back(a == "TMP" ? tmp : a);
    want.push_back("mode 600");
    // The script writes its record before it copies the file out, so the record is complete once
    // the reads above have reached the end.
    EXPECT_EQ(recorded(), want);
    EXPECT_EQ(access(tmp.c_str(), F_OK), 0);
    errno = ERANGE;
    close_file(tf);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
    EXPECT_NE(access((d.path + "/pwned").c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Decompressors,
    testing::Values(DecompCase{".gz", 1, {"gunzip", "-c", "TMP"}}, DecompCase{".GZ", 1, {"gunzip", "-c", "TMP"}},
                    DecompCase{".bz2", 1, {"bunzip2", "-c", "TMP"}}, DecompCase{".Z", 2, {"zcat", "TMP"}},
                    DecompCase{".zip", 1, {"unzip", "-p", "TMP"}}, DecompCase{".lha", 1, {"lha", "-pq", "TMP"}},
                    DecompCase{".lzh", 1, {"lha", "-pq", "TMP"}},
                    DecompCase{".shn", 1, {"shorten", "-x", "TMP", "-"}},
                    DecompCase{".wav", 2, {"wav2pat", "TMP"}}, DecompCase{".wav", 1, {}},
                    DecompCase{".gz", 0, {}}));

TEST_F(DecompressTest, DefaultDirectoryAndCounter) {
    unsetenv("TMPDIR");
    std::string song = d.file("a.bz2", "x");
    InputFile *tf = open_file(song.data(), 1, 0);
    ASSERT_NE(tf, nullptr);
    std::string first = tf->tmpname;
    InputFile *tf2 = open_file(song.data(), 1, 0);
    ASSERT_NE(tf2, nullptr);
    std::string second = tf2->tmpname;
    EXPECT_EQ(first.rfind("/tmp/larkspin-tmp", 0), 0u) << first;
    // "/tmp/larkspin-tmp" is 17 characters long, so the number starts there, and stoi stops at the
    // '-' before the process id.
    int a = std::stoi(first.substr(17)), b = std::stoi(second.substr(17));
    EXPECT_EQ(b, a + 1);
    close_file(tf);
    close_file(tf2);
}

TEST_F(DecompressTest, TemporaryNameTakenByOthersIsNeitherUsedNorDeleted) {
    std::string song = d.file("e.gz", "x");
    InputFile *tf = open_file(song.data(), 1, 0);
    ASSERT_NE(tf, nullptr);
    std::string used = tf->tmpname;
    close_file(tf);
    // The next name in the sequence is already taken by a directory.
    size_t at = used.rfind("larkspin-tmp") + 12;
    int n = std::stoi(used.substr(at));
    // Only the counter differs between two names made by this process for the same extension, so
    // larkspin-tmp7-123.gz, say, is followed by larkspin-tmp8-123.gz.
    std::string next = used.substr(0, at) + std::to_string(n + 1) + used.substr(used.find('-', at));
    ASSERT_EQ(mkdir(next.c_str(), 0700), 0);
    EXPECT_EQ(open_file(song.data(), 1, 1), nullptr);
    EXPECT_EQ(cap.texts(MSG_ERROR).size(), 2u);  // the temporary file, then the song
    EXPECT_NE(cap.texts(MSG_ERROR)[0].find(strerror(EEXIST)), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat(next.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(DecompressTest, CloseDrainsALongOutputWithoutHanging) {
    std::string song = d.file("big.gz", std::string(300000, 'b'));
    InputFile *tf = open_file(song.data(), 1, 0);
    ASSERT_NE(tf, nullptr);
    char b[10];
    // Ten bytes of 300000 are read, and the rest is more than a pipe commonly holds, so the
    // program is still blocked in its output when close_file is called.
    EXPECT_EQ(tf_read(b, 1, 10, tf), 10);
    std::string tmp = tf->tmpname;
    close_file(tf);
    EXPECT_NE(access(tmp.c_str(), F_OK), 0);
}

TEST_F(DecompressTest, MissingProgramFailsTheOpen) {
    setenv("PATH", "/nonexistent", 1);
    std::string song = d.file("c.gz", "x");
    EXPECT_EQ(open_file(song.data(), 1, 0), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir));  // temporary file removed
}

TEST_F(DecompressTest, FailedCopyRemovesThePartialFileAndReports) {
    std::string song = d.file("d.gz", std::string(20000, 'c'));
    // A child process takes the limit and the ignored signal, since a lowered hard limit cannot be
    // raised again without privilege. The song is written before the fork because its 20000 bytes
    // would themselves break the limit.
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // The file-size limit makes the copy's writes fail part way.
        signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 8000 bytes fails with EFBIG instead of killing the
        // process.
        struct rlimit rl = {8000, 8000};
        setrlimit(RLIMIT_FSIZE, &rl);
        InputFile *tf = open_file(song.data(), 1, 1);
        bool reported = false;
        for (auto &t : cap.texts(MSG_ERROR)) reported |= t.find(strerror(EFBIG)) != std::string::npos;
        // Test assertions made here would not reach the parent, so the verdict travels in the exit
        // status. _exit also skips the destructors of d and cap and the test runner's own cleanup,
        // which are the parent's to run.
        _exit(tf == nullptr && reported && std::filesystem::is_empty(tmpdir) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
}  // namespace
