// Rendering speed of the driver library's engine on a real song: music003
// with the free patches, through the media layer's command strings to the
// library built here, its audio to the capture sink at 22050 Hz stereo
// 16-bit.  The mixer's clock runs as fast as it can, so what is timed is the
// engine, the output ring and the sink.  Prints the row of the engine
// benchmarks for the driver: opening (song and instruments) apart from
// playing, and CPU seconds per audio second, the median of five plays.
// Usage: driver_songs_bench [song]   (LARKSPIN_TESTDATA may name the data,
// LARKSPIN_MCI_DRIVER another build of the library to measure)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media.h"

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

bool send(const std::string &command) {
    char reply[200] = "";
    ULONG rc = mciSendString(command.c_str(), reply, sizeof reply, 0, 0);
    if (rc & 0xFFFF) {
        char text[200] = "";
        mciGetErrorString(rc, text, sizeof text);
        fprintf(stderr, "%s: %s\n", command.c_str(), text);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *env = getenv("LARKSPIN_TESTDATA");
    const std::string data = env ? env : LARKSPIN_TESTDATA;
    const std::string song = argc > 1 ? argv[1] : data + "/midi/music003.mid";
    char dir_template[] = "/tmp/larkspin-driver-bench-XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) {
        perror("mkdtemp");
        return 1;
    }
    const std::string cfg = std::string(dir) + "/larkspin.cfg", raw = std::string(dir) + "/song.raw";
    if (FILE *f = fopen(cfg.c_str(), "w")) {
        fprintf(f, "dir %s/freepats\nsource freepats.cfg\n", data.c_str());
        fclose(f);
    }
    setenv("LARKSPIN_MCI_DRIVER", LARKSPIN_DRIVER_LIBRARY, 0);  // another build may be named
    setenv("LARKSPINDIR", dir, 1);
    setenv("LARKSPIN_AUDIO_SINK", ("file:" + raw).c_str(), 1);
    unsetenv("MMBASE");
    platform_set_clock_factor(1e6);

    // Five plays; the median of each figure, as one play varies with the
    // machine's other work.
    constexpr int PLAYS = 5;
    std::vector<double> load, render;
    double audio = 0;
    bool ok = true;
    for (int i = 0; i < PLAYS && ok; i++) {
        const double t0 = cpu_seconds();
        ok = send("open " + song + " type sequencer alias s wait");
        const double t1 = cpu_seconds();
        ok = ok && send("play s wait");
        const double t2 = cpu_seconds();
        ok = ok && send("close s wait");
        struct stat st{};
        audio = stat(raw.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (22050.0 * 4) : 0;
        load.push_back(t1 - t0);
        render.push_back(t2 - t1);
    }
    unlink(raw.c_str());
    unlink(cfg.c_str());
    rmdir(dir);
    if (!ok || audio <= 0) return 1;
    std::sort(load.begin(), load.end());
    std::sort(render.begin(), render.end());
    const double l = load[PLAYS / 2], r = render[PLAYS / 2];
    const std::string name = song.substr(song.find_last_of('/') + 1);
    printf("driver, 22050 Hz stereo 16-bit to the capture sink\n");
    printf("%-14s load %6.3f s  render %7.3f s  audio %7.1f s  %7.1f audio s/CPU s  %.5f CPU s/audio s\n",
           name.c_str(), l, r, audio, audio / r, r / audio);
    return 0;
}
