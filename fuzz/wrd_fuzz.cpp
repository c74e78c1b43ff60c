// Feeds arbitrary bytes to the WRD script reader: the first four choose
// the song's ticks per quarter, a time signature and the MIMPI level, the
// rest is the script.  Any crash, hang, leak or out-of-bounds access is a
// fault, and so is an event before the song's start or a text that does
// not resolve.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "player/song/event_list.h"
#include "player/wrd/wrd_codes.h"
#include "player/wrd/wrd_reader.h"
#include "streams/input_file.h"

namespace {
int quiet_cmsg(int, int, const char *, ...) { return 0; }
ControlMode quiet = {"quiet", 'q', 0, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, quiet_cmsg, nullptr};
char song_name[] = "fuzz.mid";

bool is_text(int code) {
    switch (code) {
    case WCMD_TEXT: case WCMD_ESC: case WCMD_EXEC: case WCMD_PALCHG: case WCMD_PATH: case WCMD_PLOAD: case WCMD_REM:
    case WCMD_REMARK:
        return true;
    default: return false;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    ctl = &quiet;
    readmidi_read_init();
    current_file_info = get_midi_file_info(song_name, 1);
    current_file_info->ticks_per_quarter = data[0] | (data[1] & 0x7F) << 8;
    MidiEvent sig{static_cast<int32>(data[1]) * 96, ME_TIMESIG, 0, data[2], data[1]};
    readmidi_add_event(&sig);
    mimpi_bug_emulation_level = data[3] % 10;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(const_cast<uint8_t *>(data + 4)),
                                  static_cast<long>(size - 4), 0);
    read_wrd_script(tf);
    close_file(tf);
    readmidi_make_string_table();
    int32 n;
    MidiEvent *ev = readmidi_event_array(&n);
    for (int32 i = 0; ev && i < n; i++) {
        if (ev[i].time < 0) abort();
        if (ev[i].type == ME_WRD && is_text(ev[i].channel) && event2string(ev[i].a | ev[i].b << 8) == nullptr)
            abort();
    }
    readmidi_free_strings();
    free_midi_list();
    free_all_midi_file_info();
    readmidi_error_flag = 0;
    return 0;
}
