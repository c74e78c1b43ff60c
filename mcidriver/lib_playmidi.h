// The library's event player: channel state, voice allocation and the
// block rendering loop that feeds the current output record and polls the
// interface for commands.
#pragma once
#include <cstdint>

#include "lib_engine.h"

int32_t play_midi(MidiEvent *events, int32_t count, int32_t samples, int32_t start);
int32_t compute_data(int32_t count);
void skip_to(int32_t until);

// Counters of the last play.
extern int32_t lost_notes, cut_notes;
extern int32_t current_sample;
