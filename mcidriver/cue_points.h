// Cue points and position advice: notifications the mixer's buffer
// callback sends as playing passes a position or an interval.
#pragma once
#include <cstdint>

struct stCuePoints {
    uint32_t CuePoint;  // position in output bytes (for advice: the interval)
    uint32_t Callback;  // window
    uint16_t UserParm;
};
constexpr int32_t MAX_CUEPOINTS = 50;

uint32_t InsertCuePoint(const stCuePoints &point);  // 0 or 5077
uint32_t DeleteCuePoint(uint32_t position);        // 0 or 5076
// An interval of 0 turns advice off.
void set_position_advise(const stCuePoints &advice);
void clear_cues_and_advice();
// The device notifications name.
void set_notify_device(uint16_t device_id);
// For each buffer that finished playing, with its length in bytes.
void position_step(uint32_t length);
