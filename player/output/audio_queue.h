// The audio queue between the engine and the output device: effects,
// conversion to the device's encoding, and (with MODE_TIMING) buckets and
// a soft queue.
#pragma once
#include "support/shared_tables.h"

void aq_setup(void);
void aq_set_soft_queue(double soft_buff_time, double fill_start_time);
int aq_add(int32 *samples, int32 count);
int32 aq_samples(void);
int32 aq_filled(void);
int32 aq_soft_filled(void);
double aq_filled_ratio(void);
int aq_flush(int discard);
int aq_soft_flush(void);
int32 aq_fillable(void);
int aq_fill_nonblocking(void);
int32 aq_get_dev_queuesize(void);

// The audio a device holds and has not yet played, for a device that
// cannot report its own timing: it registers a query of its own when it
// opens (NULL to withdraw it).  The audio queue's own position and fill
// requests do not use it, so the timed features stay off.
void aq_set_unplayed_query(const PlayMode *device, int32 (*unplayed_frames)(void));
// Frames the current device holds unplayed; 0 when it cannot tell.
int32 aq_device_unplayed(void);

// Set when the device fails a write (it has reported why); the list
// player stops and the program ends with status 2.
extern int aq_output_error;

// 1 while the soft queue is still pre-filling (the block loop reads it).
extern int aq_fill_buffer_flag;

// The clock by which the queue follows a timing device: seconds now, and a
// wait.  The wall clock unless a device that keeps its own time registers
// another.
extern double (*aq_clock_now)(void);
extern void (*aq_clock_sleep)(int64 usec);
