// The instrument-usage list device ('l'): plays no sound, walks each song
// through its events and reports which tone-bank programs and drum-set
// notes it sounds, when each is first heard and how often.
#pragma once
#include "support/shared_tables.h"

extern PlayMode list_play_mode;

// "%d:%02d" of a time in output samples, rounded to the second; the text
// lives in one buffer that the next call overwrites.
const char *list_time_str(int32 samples);
