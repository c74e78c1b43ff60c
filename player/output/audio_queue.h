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
