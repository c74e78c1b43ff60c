// The record instances of the library and the current output and interface.
// The DART output and the MCI interface get their operations from the
// driver's command side; until it opens a device they accept and drop
// everything, so the engine never calls through a null operation.
#include "lib_records.h"

namespace {
int32_t no_open() { return -1; }
void no_op() {}
void no_data(int32_t *, int32_t) {}
int32_t no_ctl_open(int32_t, int32_t) { return 0; }
void no_list(int32_t, char *[]) {}
int32_t no_read(int32_t *) { return LCMD_NONE; }
int32_t no_cmsg(int32_t, int32_t, const char *, ...) { return 0; }
void no_name(const char *) {}
void no_time(int32_t) {}
void no_note(Voice *) {}
void no_value(int32_t, int32_t) {}
}  // namespace

PlayMode dart_play_mode = {44100, LPE_SIGNED | LPE_16BIT, -1, {0, 0, 0, 0, 0}, "DART audio", 'd', "",
                           no_open, no_op, no_data, no_op, no_op};

ControlMode mcd_control_mode = {"MCI interface", 'm', 1, 0, 0, no_ctl_open, no_list, no_op, no_read, no_cmsg,
                                no_op, no_op, no_name, no_time, no_time, no_note, no_time, no_value, no_value,
                                no_value, no_value, no_value, no_value};

PlayMode *play_mode_list[] = {&dart_play_mode, nullptr};
ControlMode *ctl_list[] = {&mcd_control_mode, nullptr};
PlayMode *play_mode = &dart_play_mode;
ControlMode *ctl = &mcd_control_mode;
