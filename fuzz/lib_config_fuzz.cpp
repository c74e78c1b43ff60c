// Fuzzes the driver library's configuration reader: the input is written
// to a scratch file and read; banks, the search path and the default patch
// are reset after.
// Its messages go to standard error: run with -close_fd_mask=2.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib_fuzz_host.h"
#include "mcidriver/lib_config.h"
#include "mcidriver/lib_file_layer.h"
#include "mcidriver/lib_instrum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path = "/tmp/larkspin-lib-config-fuzz-" + std::to_string(getpid()) + ".cfg";
    static bool init = false;
    if (!init) {
        install_quiet_library_records();
        // A "source" of standard input must not wait for a terminal.
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
        init = true;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    read_config_file(path.c_str());
    clear_pathlist();
    clear_tone_banks();
    def_instr_name[0] = '\0';
    return 0;
}
