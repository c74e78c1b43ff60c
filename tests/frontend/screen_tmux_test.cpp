// The full-screen interface in a real terminal: the player runs in a tmux
// pane of 80x25 with the audio device's null sink, keys are sent to it and
// the screen is read back with capture-pane.  Without tmux: skipped, or failed in CI.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "player/smf_builder.h"
#include "run_program.h"
#include "sine_fixture.h"
#include "common/test_tools.h"

namespace {
std::string shell_output(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have_tmux(void) { return system("tmux -V >/dev/null 2>&1") == 0; }

// Ten seconds of notes on channel 1 with a lyric every beat, so that the
// keys reach the engine while it still renders.
void write_song(const std::string &path, int first_note) {
    smf::Track t;
    t.raw({0x00, 0xC0, 0x00});
    t.raw({0x00, 0xB0, 7, 127});
    t.raw({0x00, 0xB0, 10, 32});
    t.raw({0x00, 0xB0, 64, 127});
    t.raw({0x00, 0xE0, 0x00, 0x50});
    const char *words[] = {"la", "di", "da", "dum"};
    for (int i = 0; i < 20; i++) {
        t.text(i ? 480 : 0, 5, words[i % 4]);
        t.delta(0).raw(smf::Bytes{0x90, static_cast<uint8_t>(first_note + i % 4), 100});
    }
    t.end(960);
    smf::Bytes song = smf::file(0, 480, {t});
    write_file(path, std::string(song.begin(), song.end()));
}

struct Pane {
    std::string socket;
    explicit Pane(const std::string &command) {
        socket = "larkspin-screen-" + std::to_string(getpid());
        std::string cmd = "tmux -L " + socket + " -f /dev/null new-session -d -s t -x 80 -y 25 \"" + command +
                          "; echo EXIT=\\$? \\$(stty -a | grep -c -w -e -icanon -e -echo); sleep 60\"";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    ~Pane() { shell_output("tmux -L " + socket + " kill-server 2>/dev/null"); }
    std::vector<std::string> rows() {
        std::string text = shell_output("tmux -L " + socket + " capture-pane -p -t t");
        std::vector<std::string> r(25);
        size_t start = 0;
        for (size_t y = 0, nl; y < r.size() && (nl = text.find('\n', start)) != std::string::npos; y++) {
            r[y].assign(text, start, nl - start);
            start = nl + 1;
        }
        return r;
    }
    void keys(const std::string &k) { shell_output("tmux -L " + socket + " send-keys -t t -l " + k); }
    void interrupt() { shell_output("tmux -L " + socket + " send-keys -t t C-c"); }
    // Waits up to the time for the screen to show what the test expects.
    bool wait_for(const std::function<bool(const std::vector<std::string> &)> &pred, double seconds = 8) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (pred(rows())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::string dump() {
        std::string s;
        for (auto &r : rows()) s += r + "\n";
        return s;
    }
};

// The shell's line after the player has gone (the terminal's line editing
// and echo back on), after the messages of the last song the screen showed,
// which begin with `first` and never name `not_named`; the player's status
// is `status` (1 when a song of the list could not be read, 130 after an
// interrupt).
bool clean_exit_after(const std::vector<std::string> &r, const std::string &first, const std::string &not_named = "",
                      int status = 0) {
    const std::string exit_line = "EXIT=" + std::to_string(status) + " 0";
    auto is_exit = [&exit_line](const std::string &l) { return l == exit_line; };
    std::vector<std::string> lines;
    for (auto &row : r)
        if (!row.empty()) lines.push_back(row);
    if (lines.empty() || !is_exit(lines.back())) return false;
    lines.pop_back();
    if (lines.empty() || lines.front() != first) return false;
    for (auto &l : lines)
        if (is_exit(l) || (!not_named.empty() && l.find(not_named) != std::string::npos)) return false;
    return true;
}

bool starts(const std::string &row, const std::string &text) { return row.compare(0, text.size(), text) == 0; }

struct TmuxScreen : testing::Test {
    std::string dir, cfg;
    void SetUp() override {
        if (!have_tmux()) TEST_TOOL_MISSING("tmux is not installed: the terminal test of the screen interface is skipped");
        dir = make_temp_dir("screen-tmux");
        cfg = make_sine_setup(dir);
        write_song(dir + "/song1.mid", 60);
        write_song(dir + "/song2.mid", 72);
    }
    std::string player(const std::string &options, const std::string &songs) {
        return "cd " + dir + " && " + larkspin_path() + " " + options + " -Od -o null -c " + cfg + " " + songs;
    }
};
}  // namespace

TEST_F(TmuxScreen, ShortLayoutKeysFilesAndMessages) {
    Pane pane(player("-isvv", "song1.mid song2.mid"));
    ASSERT_TRUE(pane.wait_for([](auto &r) { return r[3] == "File: song1.mid"; })) << pane.dump();
    auto r = pane.rows();
    EXPECT_TRUE(starts(r[0], "Larkspin++ v2.7.0")) << r[0];
    EXPECT_EQ(r[1], "Press 'h' for help with keys, or 'q' to quit.");
    EXPECT_EQ(r[4].substr(60), "Master volume: 070 %");
    EXPECT_EQ(r[5], std::string(80, '_'));
    // The messages of loading, from row 6 down, clipped at the right edge.
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        for (int y = 6; y < 25; y++)
            if (r[y] == "Format: 0  Tracks: 1  Divisions: 480") return true;
        return false;
    })) << pane.dump();

    pane.keys("h");
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        return r[0] == "V=Louder    b=Skip back      n=Next file      r=Restart file" &&
               r[1] == "v=Softer    f=Skip forward   p=Previous file  q=Quit program";
    })) << pane.dump();
    pane.keys("h");
    EXPECT_TRUE(pane.wait_for([](auto &r) { return starts(r[0], "Larkspin++") && starts(r[1], "Press 'h'"); }))
        << pane.dump();

    // V and v go to the engine as volume commands; the display follows the
    // engine's master volume.
    pane.keys("V");
    EXPECT_TRUE(pane.wait_for([](auto &r) { return r[4].substr(75) == "080 %"; })) << pane.dump();
    pane.keys("v");
    EXPECT_TRUE(pane.wait_for([](auto &r) { return r[4].substr(75) == "070 %"; })) << pane.dump();

    pane.keys("n");
    ASSERT_TRUE(pane.wait_for([](auto &r) { return r[3] == "File: song2.mid"; })) << pane.dump();
    pane.keys("p");
    ASSERT_TRUE(pane.wait_for([](auto &r) { return r[3] == "File: song1.mid"; })) << pane.dump();
    // Three songs' messages have filled the area and started it again; the
    // head never scrolled away and no row is longer than the screen.
    r = pane.rows();
    EXPECT_TRUE(starts(r[0], "Larkspin++")) << pane.dump();
    EXPECT_EQ(r[5], std::string(80, '_'));
    for (auto &row : r) EXPECT_LE(row.size(), 80u);

    pane.keys("q");
    EXPECT_TRUE(pane.wait_for([](auto &r) { return clean_exit_after(r, "MIDI file: song1.mid", "song2"); }))
        << pane.dump();
}

TEST_F(TmuxScreen, TraceLayoutChannelRowsLyricsAndMessages) {
    Pane pane(player("-ist", "song1.mid missing.mid"));
    ASSERT_TRUE(pane.wait_for([](auto &r) { return r[3] == "File: song1.mid"; })) << pane.dump();
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        return r[6] == "Ch" + std::string(58, ' ') + "Prg Vol Exp Pan S B" && r[7] == std::string(80, '-') &&
               starts(r[8], "01 ") && r[8].substr(59) == " 000 100 100 -50 S +" && starts(r[23], "16 ....") &&
               r[4].substr(40, 7) == "Voices:";
    })) << pane.dump();
    // The lyric line gathers the words on row 2.
    EXPECT_TRUE(pane.wait_for([](auto &r) { return r[2].find("la di da dum") != std::string::npos; }))
        << pane.dump();
    // Sounding notes: a digit at 3 + note mod 56 on channel 1's row.
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        const std::string notes = r[8].substr(3, 56);
        return notes.find_first_of("0123456789") != std::string::npos;
    })) << pane.dump();

    // The next file is missing: its error shows on row 2 for a while.
    pane.keys("n");
    EXPECT_TRUE(pane.wait_for([](auto &r) { return r[2].find("missing.mid") != std::string::npos; }))
        << pane.dump();
    // Closing the screen wiped it: the error reaches standard error after.
    EXPECT_TRUE(pane.wait_for(
        [](auto &r) { return clean_exit_after(r, "missing.mid: No such file or directory", "song1", 1); }, 10))
        << pane.dump();
}

TEST_F(TmuxScreen, InterruptRestoresTheTerminal) {
    // The pane's shell ignores the interrupt, which would end it as it
    // ends the player, so that it lives on to show the player's status.
    Pane pane("trap '' INT; " + player("-is", "song1.mid"));
    ASSERT_TRUE(pane.wait_for([](auto &r) { return r[3] == "File: song1.mid"; })) << pane.dump();
    pane.interrupt();
    // The handler's line goes to standard error, which is the terminal too.
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        std::vector<std::string> rest;
        for (auto &row : r)
            if (row.find("Terminated sig=0x02") == std::string::npos) rest.push_back(row);
        // The shell sees the interrupt: status 130.
        return clean_exit_after(rest, "MIDI file: song1.mid", "", 128 + SIGINT);
    })) << pane.dump();
}

TEST_F(TmuxScreen, TheErrorOfTheOnlySongIsSeenAfterTheScreenCloses) {
    Pane pane(player("-is", "nosuch.mid"));
    EXPECT_TRUE(pane.wait_for([](auto &r) {
        return clean_exit_after(r, "MIDI file: nosuch.mid", "Larkspin++", 1) &&
               std::find(r.begin(), r.end(), "nosuch.mid: No such file or directory") != r.end();
    })) << pane.dump();
}
