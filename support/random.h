// The player's random numbers: a generator of its own with the 0..32767
// range, so the same seed gives the same sequence everywhere.
#pragma once

// n >= 0: a value in 0..n-1 (0 for 0).  n < 0: seeds (-1: from the clock).
int int_rand(int n);
void randomize_string_list(char **strlist, int n);
