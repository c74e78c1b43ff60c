// A generated sine patch (root 441 Hz, looped) with its configuration, and
// a song of one A4 of half a second, in a directory of the test's own.
#pragma once
#include <string>

// Writes sine.pat, sine.cfg and a4.mid into dir; returns the cfg path.
std::string make_sine_setup(const std::string &dir);
// Writes dir/name: one A4 held for 75 minutes, so the program renders for a
// while; with lyrics, a line of text every eighth of a second during the
// first minute (the plain interface prints it).
void write_long_sine_song(const std::string &dir, const std::string &name, bool with_lyrics = false);
