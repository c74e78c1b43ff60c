// User commands while a song plays, loads or drains, and the output
// changes that some of them ask for.
#pragma once
#include "support/shared_tables.h"

// An output the front end chose to switch to; NULL when none.
extern PlayMode *target_play_mode;

// One poll of the interface while loading or draining; a stop code is
// passed upward.
int check_apply_control(void);
// No output change asked, the pause's wait the engine's own, and the poll
// registered as the lower layers' command hook.
void commands_reset(void);
// The frame the listener hears now: the rendered position less the frames
// in the block being filled and those the device holds unplayed.
int32 heard_sample(void);
// Restarts at the audible position; with only_trace_ok set nothing happens
// unless the display trace knows that position.  The frame or -1.
int32 sync_restart(int only_trace_ok);
// 0 changed, 1 already at that rate, -1 refused (reported).
int playmidi_change_rate(int32 rate, int restart);
// 0 while playing, 1 between songs, 2 without resetting the audio queue.
void playmidi_output_changed(int play_state);
// The wait between reads while paused (300 ms); an output that keeps time
// of its own registers another.
extern void (*pause_wait_hook)(int64 usec);
