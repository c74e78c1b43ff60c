// What the script tests share: the scripts run on the program built here,
// a short song, and a WAVE file read back for measuring.
#pragma once
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_tools.h"
#include "frontend/run_program.h"
#include "frontend/sine_fixture.h"

inline const std::string source_dir = LARKSPIN_SOURCE_DIR;
inline const std::string freepats_dir = "/usr/share/midi/freepats";

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool have_freepats(void) { return exists(freepats_dir + "/Tone_000/000_Acoustic_Grand_Piano.pat"); }

// One A4 of half a second on program 0 (the piano of freepats).
inline std::string a4_song(void) {
    std::string dir = make_temp_dir("a4");
    make_sine_setup(dir);
    return read_file(dir + "/a4.mid");
}

// scripts/run with the program built here (it then builds nothing), under
// a wrapper command when one is given.
inline ProgramResult run_script(const std::vector<std::string> &args, const std::string &cwd,
                                const std::vector<std::string> &wrapper = {}) {
    std::vector<std::string> a(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
    if (!wrapper.empty()) a.push_back("/bin/sh");
    a.push_back(source_dir + "/scripts/run");
    a.insert(a.end(), args.begin(), args.end());
    return run_program(wrapper.empty() ? "/bin/sh" : wrapper[0], a, cwd, {"LARKSPIN_PROGRAM=" + larkspin_path()});
}

// The commands of the README's ```sh blocks in order, of one "## "
// section when one is named; a command continued on the next line (after
// a pipe, && or a backslash) is one.
inline std::vector<std::string> readme_examples(const std::string &section = "") {
    auto continues = [](const std::string &line) {
        for (const std::string end : {"|", "&&", "\\"})
            if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
        return false;
    };
    std::istringstream in(read_file(source_dir + "/README.md"));
    std::vector<std::string> out;
    bool in_section = section.empty(), inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!section.empty() && line.rfind("## ", 0) == 0) in_section = line == "## " + section;
        if (line.rfind("```", 0) == 0) {
            inside = !inside && line == "```sh";
            continue;
        }
        if (!inside || !in_section || line.empty()) continue;
        if (!out.empty() && continues(out.back()))
            out.back() += "\n" + line;
        else
            out.push_back(line);
    }
    return out;
}

struct Wave {
    bool ok = false;
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    double seconds = 0, rms = 0;  // rms of full scale 1.0
    int peak = 0;
};

// Reads a 16-bit PCM WAVE file as the program writes it (44-byte header).
inline Wave read_wave(const std::string &path) {
    Wave w;
    std::string b = read_file(path);
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    w.channels = static_cast<int>(u16(22));
    w.rate = u16(24) | static_cast<uint32_t>(u16(26)) << 16;
    w.bits = static_cast<int>(u16(34));
    if (w.bits != 16 || w.channels < 1 || w.rate == 0) return w;
    const size_t n = (b.size() - 44) / 2;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const int s = static_cast<int16_t>(u16(44 + 2 * i));
        sum += static_cast<double>(s) * s;
        if (std::abs(s) > w.peak) w.peak = std::abs(s);
    }
    w.seconds = static_cast<double>(n) / w.channels / w.rate;
    w.rms = n ? std::sqrt(sum / static_cast<double>(n)) / 32768.0 : 0;
    w.ok = true;
    return w;
}

// The lines of the text that end in ".wav": the files scripts/run says it
// wrote (the program's own messages come between them).
inline std::string wave_lines(const std::string &text) {
    std::string out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = text.substr(start, nl - start);
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".wav") == 0) out += line + "\n";
    }
    return out;
}

// The names in a folder, for checking that nothing was left behind.
inline std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    std::string list = run_program("/bin/sh", {"-c", "ls -A \"$0\"", dir}).out;
    size_t start = 0;
    for (size_t nl; (nl = list.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(list.substr(start, nl - start));
    return out;
}
