// Stand-in until the engine is built: only the drum-channel masks.
#include "player/synth/playmidi.h"

ChannelBitMask default_drumchannels = 1u << 9, default_drumchannel_mask = 0;
ChannelBitMask drumchannels = 1u << 9, drumchannel_mask = 0;
ChannelBitMask quietchannels = 0;

int midi_drumpart_change(int ch, int isdrum) {
    if (ch < 0 || ch > 31) return 0;
    if (drumchannel_mask & (1u << ch)) return 0;
    if (isdrum)
        drumchannels |= 1u << ch;
    else
        drumchannels &= ~(1u << ch);
    return 1;
}

int32 control_ratio = 0;
