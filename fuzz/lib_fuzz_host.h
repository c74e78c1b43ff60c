// The quiet records the driver library's fuzz targets install: a 44.1 kHz
// output that takes nothing and an interface that drops every message.
#pragma once
#include "mcidriver/lib_engine.h"
#include "mcidriver/lib_records.h"

inline void install_quiet_library_records() {
    static PlayMode quiet_mode = dart_play_mode;
    static ControlMode quiet_ctl = mcd_control_mode;
    quiet_mode.rate = 44100;
    play_mode = &quiet_mode;
    ctl = &quiet_ctl;
    control_ratio = 44;
}
