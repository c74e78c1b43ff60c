// The library's audio output: a ring of amp-mixer buffers filled by the
// worker and handed to the mixer, whose callback (on the mixer's thread)
// advances the position and fires cue points and position advice.  The
// mixer plays into the sink LARKSPIN_AUDIO_SINK names ("null", "file:PATH",
// a sound device; unset: the default device).
#pragma once
#include <cstdint>

// Fills dart_play_mode with the output's settings and operations.
void install_dart_output();
// The amp-mixer device the output opened (0 when it is not open).
uint16_t dart_device_id();
// The amp-mixer's result when the output could not be set up (the sink
// did not open: 5006), 0 when it was.
uint32_t dart_open_failure();
// The mixer's code for the first buffer it could not play since the last
// clear (0: none); nothing more is written until it is cleared.
uint32_t dart_write_failure();
void dart_clear_write_failure();
// Wakes the writer where it waits for the ring, so that a command sent
// while paused is seen at once.
void wake_output_writer();
// The in-place-free converters of the output.
void s32copytos16(const int32_t *samples, int32_t count, int16_t *dest);
void s32copytou8(const int32_t *samples, int32_t count, uint8_t *dest);
