// Fuzzes the configuration reader with the input as a configuration text,
// read as an untrusted file so that no name can run a command.  What the
// reader keeps is emptied after each run: the banks, the search path, the
// SoundFonts named, the default patch.  The instrument maps and the values
// "opt" lines set stay (nothing the reader reads back).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/config_reader.h"
#include "frontend/options.h"
#include "player/instruments/instrument.h"
#include "player/instruments/soundfont.h"
#include "streams/input_file.h"
#include "streams/url_file.h"

static int quiet_cmsg(int, int, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ControlMode quiet = stderr_control_mode;
    static bool init = false;
    if (!init) {
        quiet.cmsg = quiet_cmsg;
        ctl = &quiet;
        url_add_module(&URL_module_file);
        init = true;
    }
    config_trusted = 0;
    progbase = 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Device files would be read forever; they say nothing about the reader.
    for (const char *dev : {"/dev", "/proc", "/sys"})
        if (text.find(dev) != std::string::npos) return 0;
    // "opt -h" prints the help and ends the program, as it should; the
    // reader takes more bytes than blanks as separators (0xA0, say).
    for (size_t at = text.find("opt"); at != std::string::npos; at = text.find("opt", at + 1)) {
        size_t p = at + 3;
        while (p < text.size() && text[p] != '\n' && !isalnum(static_cast<unsigned char>(text[p]))) p++;
        if (p < text.size() && text[p] == 'h') return 0;
    }
    read_config_file(text.data(), 1);
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank) {
                for (auto &t : bank->tone) {
                    free(t.name);
                    free(t.comment);
                    t = ToneSlot{};
                }
                char clear[] = "clear";
                char *items[] = {clear};
                bank->alt = add_altassign_string(bank->alt, items, 1);
            }
    clear_pathlist();
    free_soundfonts();
    def_instr_name[0] = '\0';
    return 0;
}
