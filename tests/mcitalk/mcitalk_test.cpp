// The console driven by a script of lines: exact prompts, replies and
// error texts on standard output; an over-long line is refused on standard
// error and never sent; the end of the input ends it with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct Session {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// driver: the value of LARKSPIN_MCI_DRIVER, or nullptr to leave it unset;
// cwd: the folder to run in ("": the test's own); env: settings before it.
Session run_mcitalk(const std::string &script, const char *driver, const std::string &cwd = "",
                    const std::string &env = "") {
    const std::string base = testing::TempDir() + "mcitalk_" + std::to_string(getpid());
    std::ofstream(base + ".in", std::ios::binary) << script;
    std::string cmd = (cwd.empty() ? "" : "cd '" + cwd + "' && ") + env;
    cmd += driver ? std::string("LARKSPIN_MCI_DRIVER='") + driver + "' " : "env -u LARKSPIN_MCI_DRIVER ";
    cmd += std::string("'") + MCITALK_PROGRAM + "' <'" + base + ".in' >'" + base + ".out' 2>'" + base + ".err'";
    const int rc = system(cmd.c_str());
    Session r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(base + ".out"), slurp(base + ".err")};
    unlink((base + ".in").c_str());
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return r;
}

const std::string OK = "Error <The command completed successfully.>\n";
}  // namespace

TEST(Mcitalk, ScriptOfLines) {
    const std::string too_long(200, 'x');
    const std::string longest = "status s " + std::string(190, 'y');  // 199 characters: sent
    ASSERT_EQ(longest.size(), 199u);
    const Session r = run_mcitalk("open song.mid alias s wait\n"
                              "status s length\n"
                              "\n" +
                                  too_long + "\n" + longest +
                                  "\n"
                                  "capability s device type\n"
                                  "play s from 10\n"
                                  "bogus s\n"
                                  "close s",  // the last line has no newline
                              LARKSPIN_STUB_DRIVER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "MCI>Unchanged\n" + OK +
                         "MCI>1234\n" + OK +
                         "MCI>Unchanged\nError <The command string is empty.>\n"
                         "MCI>"  // the over-long line: prompt again
                         "MCI>Unchanged\nError <A keyword in the command string is not recognized.>\n"
                         "MCI>sequencer\n" + OK +
                         "MCI>Unchanged\nError <A flag is not supported by the device.>\n"
                         "MCI>Unchanged\nError <The command is not recognized.>\n"
                         "MCI>Unchanged\n" + OK + "MCI>");
    EXPECT_EQ(r.err, "mcitalk: a command line holds at most 199 characters; line ignored\n");
}

TEST(Mcitalk, EmptyInputEndsAtOnce) {
    const Session r = run_mcitalk("", LARKSPIN_STUB_DRIVER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "MCI>");
    EXPECT_EQ(r.err, "");
}

// Without the setting the library beside the program serves (the real
// driver); a setting naming no library makes
// every open fail with its own text.
TEST(Mcitalk, DriverLibraryChoice) {
    // The real driver, from a folder whose larkspin.cfg (searched first)
    // names no instrument: a waiting open fails and says where it looked;
    // one without wait leaves a sequencer that is not ready to play.
    const std::string dir = testing::TempDir() + "mcitalk_cfg_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/larkspin.cfg") << "source no-such-patches.cfg\n";
    Session r = run_mcitalk("open sequencer wait\nopen sequencer\nplay sequencer\n", nullptr, dir,
                            "LARKSPIN_DRIVER_LOG='" + dir + "/driver.log' ");
    const std::string log = slurp(dir + "/driver.log");
    unlink((dir + "/driver.log").c_str());
    unlink((dir + "/larkspin.cfg").c_str());
    rmdir(dir.c_str());
    // The log has the places too, once for each open.
    const std::string place = "  no-such-patches.cfg: No such file or directory\n";
    EXPECT_NE(log.find(place), log.rfind(place)) << log;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "MCI>Unchanged\nError <The file could not be opened.>\n"
                     "MCI>Unchanged\nError <The command completed successfully.>\n"
                     "MCI>Unchanged\nError <The device is not ready.>\nMCI>");
    EXPECT_NE(r.err.find("larkspin: No instrument is configured"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("larkspin:   larkspin.cfg: read\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("larkspin:   no-such-patches.cfg: No such file or directory\n"), std::string::npos) << r.err;
    r = run_mcitalk("open sequencer\n", "/nonexistent/liblarkspin.so");
    EXPECT_EQ(r.out, "MCI>Unchanged\nError <The device's driver library could not be loaded.>\nMCI>");
}
