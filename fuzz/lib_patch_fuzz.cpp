// Fuzzes the driver library's GUS patch loader: the input is written to a
// scratch file and loaded with parameters from its last byte, then freed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib_fuzz_host.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path = "/tmp/larkspin-lib-patch-fuzz-" + std::to_string(getpid()) + ".pat";
    static bool init = false;
    if (!init) {
        install_quiet_library_records();
        init = true;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    uint8_t p = size ? data[size - 1] : 0;
    Instrument *ip = load_instrument(path.c_str(), p & 64, (p & 2) ? 10 : -1, (p & 4) ? 100 : -1,
                                     (p & 1) ? 20 + (p >> 1) : -1, (p & 8) ? 1 : -1,
                                     (p & 16) ? 1 : ((p & 32) ? 0 : -1), (p & 128) ? 1 : -1);
    free_instrument(ip);
    lib_memory_failed = false;
    return 0;
}
