// The output devices, interfaces and WRD tracers the options choose from,
// by id letter, in the order the help text lists them.
#include "frontend/dart_output.h"
#include "frontend/dumb_interface.h"
#include "frontend/list_mode.h"
#include "frontend/options.h"
#include "frontend/screen_interface.h"
#include "frontend/dumb_wrd_tracer.h"
#include "frontend/tty_wrd_tracer.h"
#include "frontend/audio_file_writer.h"
#include "player/wrd/wrd_dispatch.h"

PlayMode *play_mode_list[] = {&dart_play_mode, &wave_play_mode, &raw_play_mode, &au_play_mode,
                              &aiff_play_mode, &list_play_mode, nullptr};
ControlMode *ctl_list[] = {&slang_control_mode, &dumb_control_mode, nullptr};
WrdtMode *wrdt_list[] = {&tty_wrdt_mode, &dumb_wrdt_mode, &null_wrdt_mode, nullptr};
