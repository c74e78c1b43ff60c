// The resample cache's prescan of a song before it plays.
#pragma once
#include "player/common/midi_event.h"

void play_midi_prescan(MidiEvent *ev);
