// The test host for the driver library end to end: the library built here
// behind the media layer, a configuration with one known instrument, songs
// built in code, the mixer's capture sink and measurements of what it
// captured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver_notify.h"
#include "platform/media.h"

// Sets the library, the instrument configuration and a fast clock.
void driver_host_setup(double clock_factor = 20);
// The temporary folder of this test process.
const std::string &host_dir();
// Directs the audio of the next OPEN to a capture file (returns its path)
// or to the null sink.
std::string capture_to(const std::string &name);
void audio_to_null();

// A format-0 song at 120 beats a minute, 480 ticks a beat, on program 0.
// (The reader starts a song at its first note, so a song never begins
// with silence.)
struct Note {
    double at_s, length_s;
    int key = 69;
};
std::string song_bytes(const std::vector<Note> &notes);
std::string write_song(const std::string &name, const std::vector<Note> &notes);
// One note from the start.
std::string write_song(const std::string &name, double length_s);

struct Reply {
    ULONG rc;
    std::string text;
};
Reply mci(const std::string &command, ULONG hwnd = 0);
// The reply as a number (fails the test when it is not one).
ULONG mci_number(const std::string &command);

// Opens a song through the command interface, waiting (0 on failure).
uint16_t open_direct(const std::string &element, ULONG *rc = nullptr);

// Bytes of output per second: 22050 Hz, 16-bit stereo.
constexpr uint32_t BYTES_PER_SECOND = 88200;

std::vector<int16_t> read_capture(const std::string &path);
size_t file_size(const std::string &path);
// RMS of the left channel over frames [from, to).
double rms(const std::vector<int16_t> &stereo, size_t from, size_t to);
// First frame whose left sample reaches threshold in magnitude (npos when none).
size_t onset(const std::vector<int16_t> &stereo, int threshold = 300);
// The strongest frequency among candidates (Goertzel), over frames [from, to).
double strongest(const std::vector<int16_t> &stereo, size_t from, size_t to, const std::vector<double> &hz);

// Holds the worker in its start-up, reading the one instrument of the
// configuration, which is a fifo until release() fills it with the host's
// patch: OPEN's song is not loaded until then, so commands queue up.  The
// next OPEN after construction uses it; the destructor releases the hold
// and puts the host's configuration back.
struct WorkerHold {
    WorkerHold();
    ~WorkerHold();
    WorkerHold(const WorkerHold &) = delete;
    WorkerHold &operator=(const WorkerHold &) = delete;
    // The folder to give LARKSPINDIR (also to a program started meanwhile).
    const std::string &config_dir() const;
    // False when the worker never came to read the instrument.
    bool release();

  private:
    struct Dir;
    Dir *dir;
    bool released = false;
};

// Waits for the next notification of a window (false on a time-out).
bool next_notification(uint32_t hwnd, PlatformNotification *n, int timeout_ms = 5000);
