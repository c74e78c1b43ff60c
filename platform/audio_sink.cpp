/*
 * Turns a sink name into an object that takes the mixer's sound: one that drops it, one that
 * stores the raw bytes in a file, or one that plays it through ALSA. A caller makes the sink,
 * calls open with the format, then hands buffers to write. Closing is left to the destructors, so
 * a sink keeps its descriptor or device until it is destroyed. In a build without ALSA a device
 * name still gives a sink, but its open answers ENODEV.
 */
#include "platform/audio_sink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#ifdef LARKSPIN_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {
struct NullSink : AudioSink {
    int open(unsigned, unsigned, unsigned) override { return 0; }
    int write(const void *, size_t) override { return 0; }
};

struct FileSink : AudioSink {
    std::string path;
    int fd = -1;
    explicit FileSink(std::string p) : path(std::move(p)) {}
    ~FileSink() override {
        if (fd >= 0) ::close(fd);
    }
    int open(unsigned, unsigned, unsigned) override {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd < 0 ? errno : 0;
    }
    int write(const void *data, size_t bytes) override {
        const char *p = static_cast<const char *>(data);
        while (bytes > 0) {
            // The system may take only part of a buffer, so the loop goes on from there: if 1000
            // of 4096 bytes are taken, 3096 are left for the next pass.
            ssize_t n = ::write(fd, p, bytes);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            p += n;
            bytes -= static_cast<size_t>(n);
        }
        return 0;
    }
};

#ifdef LARKSPIN_HAVE_ALSA
// The library would print its own lines for every device it probes and
// cannot open; the error code it returns reaches the user through the
// program's own message instead.
void quiet_alsa_error(const char *, int, const char *, int, const char *, ...) {}

struct AlsaSink : AudioSink {
    std::string device;
    snd_pcm_t *pcm = nullptr;
    unsigned frame_bytes = 4;
    explicit AlsaSink(std::string d) : device(d.empty() ? "default" : std::move(d)) {}
    ~AlsaSink() override {
        if (pcm) {
            // Draining blocks until the queued frames have played; closing at once would cut off
            // the end of the sound.
            snd_pcm_drain(pcm);
            snd_pcm_close(pcm);
        }
    }
    bool paced() const override { return true; }
    int open(unsigned rate, unsigned channels, unsigned bits) override {
        snd_lib_error_set_handler(quiet_alsa_error);
        int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (rc < 0) {
            pcm = nullptr;
            return -rc;
        }
        // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame, the unit write counts in.
        frame_bytes = channels * bits / 8;
        // The last two arguments let ALSA resample and ask for 200,000 microseconds of latency.
        rc = snd_pcm_set_params(pcm, bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8,
                                SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 200000);
        return rc < 0 ? -rc : 0;
    }
    int write(const void *data, size_t bytes) override {
        const char *p = static_cast<const char *>(data);
        snd_pcm_uframes_t frames = bytes / frame_bytes;
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm, p, frames);
            if (n < 0) {
                // After an underrun or a suspend the device is made ready again and the same
                // frames are sent once more, since p and frames have not moved.
                n = snd_pcm_recover(pcm, static_cast<int>(n), 1);
                if (n < 0) return static_cast<int>(-n);
                continue;
            }
            p += static_cast<size_t>(n) * frame_bytes;
            frames -= static_cast<snd_pcm_uframes_t>(n);
        }
        return 0;
    }
    void discard() override {
        if (pcm) {
            // Dropping discards the frames still queued; the device must then be prepared before
            // it accepts writes again.
            snd_pcm_drop(pcm);
            snd_pcm_prepare(pcm);
        }
    }
};
#endif

#ifndef LARKSPIN_HAVE_ALSA
struct MissingDeviceSink : AudioSink {
    int open(unsigned, unsigned, unsigned) override { return ENODEV; }
    int write(const void *, size_t) override { return ENODEV; }
};
#endif
}  // namespace

std::unique_ptr<AudioSink> make_audio_sink(const std::string &name) {
    if (name == "null") return std::make_unique<NullSink>();
    // Searching from position 0 can only match at the start, so "file:out.raw" gives the path
    // "out.raw".
    if (name.rfind("file:", 0) == 0) return std::make_unique<FileSink>(name.substr(5));
#ifdef LARKSPIN_HAVE_ALSA
    return std::make_unique<AlsaSink>(name);
#else
    return std::make_unique<MissingDeviceSink>();
#endif
}
