// Fuzz target for the SoundFont parser and manager: the input is parsed from
// memory, then written to a file that the manager registers, initialises and
// builds every preset it found from, reading sample data from the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "player/instruments/soundfont.h"
#include "player/instruments/soundfont_parser.h"
#include "streams/url_file.h"
#include "support/input_file.h"

namespace {
int quiet_cmsg(int, int, const char *, ...) { return 0; }
int quiet_read(int32 *) { return CMD_NONE; }
ControlMode quiet = {"quiet", 'q', 4, 0, 1, 0, nullptr, nullptr, nullptr, quiet_read, quiet_cmsg, nullptr};
PlayMode out_mode = {32000, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "fuzz", 'f', "fuzz",
                     nullptr, nullptr, nullptr, nullptr};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = false;
    static std::string path = "/tmp/sf2_fuzz_" + std::to_string(getpid()) + ".sf2";
    if (!once) {
        url_add_module(&URL_module_file);
        once = true;
    }
    ctl = &quiet;
    play_mode = &out_mode;
    antialiasing_allowed = size & 1;
    SoundFontInfo info;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(const_cast<uint8_t *>(data)), static_cast<long>(size), 0);
    if (tf) {
        load_soundfont(&info, tf, "fuzz");
        close_file(tf);
    }
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    add_soundfont(path.data(), -1, 1, 1, -1);
    init_load_soundfont();
    // Each preset once, however many headers name it (as a song would load
    // it); drum kits key by key.
    std::set<std::pair<int, int>> seen;
    for (auto &p : info.presets) {
        if (!seen.insert({p.bank, p.preset & 127}).second) continue;
        const bool drum = p.bank == 128;
        for (int key = drum ? 0 : -1; key < (drum ? 128 : 0); key++)
            if (Instrument *ip = load_soundfont_inst(-1, p.bank, p.preset & 127, key)) free_instrument(ip);
    }
    free_soundfonts();
    free_soundfont(&info);
    return 0;
}
