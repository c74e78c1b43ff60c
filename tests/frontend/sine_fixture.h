// A generated sine patch (root 441 Hz, looped) with its configuration, and
// a song of one A4, in a directory of the test's own.
#pragma once
#include <cstdint>
#include <string>

// Writes NAME.pat, a 441 Hz sine of `points` points at 44100 Hz (100 a
// cycle, amplitude 16000, no envelope) looped over the points loop_start to
// loop_end with the patch modes given, and NAME.cfg, which makes it program
// 0; returns the cfg path.
std::string write_sine_patch(const std::string &dir, const std::string &name, int points, int loop_start,
                             int loop_end, uint8_t modes);
// Writes NAME.mid: one A4 held for `ticks` (480 a quarter, 120 a minute).
void write_a4_song(const std::string &dir, const std::string &name, uint32_t ticks);
// Writes sine.pat, sine.cfg and a4.mid (half a second) into dir; returns
// the cfg path.
std::string make_sine_setup(const std::string &dir);
// Writes dir/name: one A4 held for 75 minutes, so the program renders for a
// while; with lyrics, a line of text every eighth of a second during the
// first minute (the plain interface prints it).
void write_long_sine_song(const std::string &dir, const std::string &name, bool with_lyrics = false);
