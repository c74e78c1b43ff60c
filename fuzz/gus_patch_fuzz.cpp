// Fuzzes the GUS patch loader: the input is written to a scratch file and
// loaded with load parameters taken from its last byte, then released.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "player/instruments/instrument.h"
#include "streams/url_file.h"
#include "streams/input_file.h"

static int quiet_cmsg(int, int, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static ControlMode quiet = stderr_control_mode;
    static PlayMode pm{};
    static std::string path = "/tmp/larkspin-gus-fuzz-" + std::to_string(getpid()) + ".pat";
    static bool init = false;
    if (!init) {
        quiet.cmsg = quiet_cmsg;
        ctl = &quiet;
        pm.rate = 44100;
        play_mode = &pm;
        url_add_module(&URL_module_file);
        init = true;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    uint8_t p = size ? data[size - 1] : 0;
    static ToneBank bank;
    ToneSlot &t = bank.tone[p & 127];
    t = ToneSlot{};
    t.note = (p & 1) ? 60 : -1;
    t.pan = (p & 2) ? 10 : -1;
    t.amp = (p & 4) ? 100 : -1;
    t.strip_loop = (p & 8) ? 1 : -1;
    t.strip_envelope = (p & 16) ? 1 : ((p & 32) ? 0 : -1);
    t.strip_tail = (p & 64) ? 1 : -1;
    antialiasing_allowed = (p & 128) ? 1 : 0;
    Instrument *ip = load_gus_instrument(path.data(), &bank, p & 1, p & 127, nullptr);
    if (ip)
        for (int i = 0; i < ip->samples; i++) {
            const Sample &s = ip->sample[i];
            // What the engine relies on: the loop inside the data, the guard
            // points readable.
            if (s.loop_start < 0 || s.loop_start > s.loop_end || s.loop_end > s.data_length) __builtin_trap();
            long long sum = 0;
            for (int32 k = 0; k < (s.data_length >> FRACTION_BITS) + SAMPLE_GUARD_POINTS; k++) sum += s.data[k];
            if (sum == 0x7FFFFFFF) __builtin_trap();  // keeps the reads
        }
    free_instruments(0);
    return 0;
}
