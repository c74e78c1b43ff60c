/*
 * Keeps the settings as plain globals and works out the output's shape from play_mode at each
 * call, so a changed output takes effect at once. The initialisers and engine_options_reset give
 * the same values and must change together.
 */
#include "player/common/engine_options.h"

ChannelBitMask default_drumchannels = DEFAULT_DRUMCHANNELS, default_drumchannel_mask = 0;
ChannelBitMask drumchannels = DEFAULT_DRUMCHANNELS, drumchannel_mask = 0;
ChannelBitMask quietchannels = 0;
int32 special_tonebank = -1, default_tonebank = 0;
int32 opt_reverb_control = 1;
int32 control_ratio = 0;
int32 current_sample = 0;

void engine_options_reset(void) {
    default_drumchannels = drumchannels = DEFAULT_DRUMCHANNELS;
    default_drumchannel_mask = drumchannel_mask = 0;
    quietchannels = 0;
    special_tonebank = -1;
    default_tonebank = 0;
    opt_reverb_control = 1;
    control_ratio = 0;
    current_sample = 0;
}

int midi_drumpart_change(int ch, int isdrum) {
    if (ch < 0 || ch > 31) return 0;
    // A set mask bit pins the channel, so drumchannels stays as it was.
    if (drumchannel_mask & (1u << ch)) return 0;
    if (isdrum) drumchannels |= 1u << ch;
    else drumchannels &= ~(1u << ch);
    return 1;
}

int output_channels(void) { return play_mode && (play_mode->encoding & ENC_MONO) ? 1 : 2; }
int32 output_rate(void) { return play_mode && play_mode->rate > 0 ? play_mode->rate : DEFAULT_OUTPUT_RATE; }

int32 output_control_ratio(void) {
    if (control_ratio > 0) return control_ratio;
    // 32000 gives 32 frames; 500 gives 0, raised to 1.
    int32 r = output_rate() / 1000;
    return r < 1 ? 1 : (r > 255 ? 255 : r);
}
