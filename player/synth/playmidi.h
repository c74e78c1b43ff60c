// The engine's shared state: channels, drum channels, system mode and the
// options the song readers and the front end set.
#pragma once
#include "support/shared_tables.h"

typedef uint32 ChannelBitMask;  // one bit per channel 0..31

extern ChannelBitMask default_drumchannels, default_drumchannel_mask;
extern ChannelBitMask drumchannels, drumchannel_mask;
extern ChannelBitMask quietchannels;

// 1 when the channel's drum state may change (set as asked), 0 when -D fixed it.
int midi_drumpart_change(int ch, int isdrum);

// Frames between envelope and tremolo updates; 0 until the front end
// derives it from the output rate.
extern int32 control_ratio;
