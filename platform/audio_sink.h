// Where the mixer's buffers go: nowhere (timing only), a capture file, or
// the system's sound device.  A sink that paces itself (the sound device)
// blocks in write; the others are paced by the mixer's clock.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

struct AudioSink {
    virtual ~AudioSink() = default;
    // 0 or an errno value.
    virtual int open(unsigned rate, unsigned channels, unsigned bits) = 0;
    virtual int write(const void *data, size_t bytes) = 0;
    virtual void discard() {}
    virtual bool paced() const { return false; }
};

// "null", "file:PATH", or a sound device name ("" for the default device).
std::unique_ptr<AudioSink> make_audio_sink(const std::string &name);
