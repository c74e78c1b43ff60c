// The engine settings and clock that layers below the engine read: drum
// channels, the tone-bank choices, the control ratio, the output's rate and
// channel count, and the frame the engine has rendered up to.
#pragma once
#include "support/shared_tables.h"

typedef uint32 ChannelBitMask;  // one bit per channel 0..31

constexpr int MAX_CHANNELS = 32;

constexpr ChannelBitMask DEFAULT_DRUMCHANNELS = 1u << 9;  // channel 10

extern ChannelBitMask default_drumchannels, default_drumchannel_mask;
extern ChannelBitMask drumchannels, drumchannel_mask;
extern ChannelBitMask quietchannels;

inline bool is_drum_channel(int ch) { return (drumchannels >> (ch & 31)) & 1u; }
// 1 when the channel's drum state may change (set as asked), 0 when -D fixed it.
int midi_drumpart_change(int ch, int isdrum);

extern int32 special_tonebank, default_tonebank;
// 1 per-channel reverb, 0 none, -n every channel at level n.
extern int32 opt_reverb_control;
extern int32 control_ratio;   // 0: derived from the output rate
extern int32 current_sample;  // frames rendered since the song started

// The settings above and the frame clock as the program starts.
void engine_options_reset(void);

constexpr int32 DEFAULT_OUTPUT_RATE = 32000;
// Samples a frame (1 mono, 2 stereo) and frames a second of the output
// (DEFAULT_OUTPUT_RATE while no output with a rate is set).
int output_channels(void);
int32 output_rate(void);
// Frames between envelope and pitch steps: control_ratio, or while that is
// 0 one step a millisecond of the output rate, 1 to 255.
int32 output_control_ratio(void);
