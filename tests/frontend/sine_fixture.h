// A generated sine patch (root 441 Hz, looped) with its configuration, and
// a song of one A4 of half a second, in a directory of the test's own.
#pragma once
#include <string>

// Writes sine.pat, sine.cfg and a4.mid into dir; returns the cfg path.
std::string make_sine_setup(const std::string &dir);
