// The audio queue: every rendered block gets the output-stage effects, is
// converted in place to the device's encoding and goes to output_data.
// A device that reports its own timing (MODE_TIMING) gets a soft queue of
// fixed-size buckets in front of it, a measured queue size when it cannot
// tell its own, a software estimate of the play position, and the pacing
// of the display-trace queue.  For every other device the queue copies and
// allocates nothing.
#include "player/output/audio_queue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/saturate.h"
#include "player/output/display_trace.h"
#include "player/output/encodings.h"
#include "player/common/hooks.h"
#include "player/output/effects.h"
#include "support/memory.h"
#include "support/timing.h"

int aq_output_error = 0;

namespace {

constexpr int32 AUDIO_BUFFER_FRAMES = 2048;  // frames of one engine block

struct AudioBucket {
    char *data;
    int32 length;  // bytes filled
    AudioBucket *next;
};

int32 Bps;            // output bytes per frame
int32 bucket_size;    // bytes per bucket
double bucket_time;   // seconds per bucket
int32 device_qsize;   // device queue in bytes; 0 without timing

int nbuckets;
AudioBucket *base_buckets;
char *bucket_data;
int32 bucket_alloc_size;  // the bucket size the data block was cut for
AudioBucket *head, *tail, *allocated_bucket_list;

int32 aq_start_count, aq_add_count;
// Position estimate; 64-bit so long sessions do not overflow.
int64 play_counter, play_offset_counter;
double play_start_time;
double last_soft_buff_time, last_fill_start_time;

const PlayMode *unplayed_device;
int32 (*unplayed_query)(void);

void wall_sleep(int64 usec) {
    if (usec > 0) lrk::usleep(static_cast<unsigned long>(usec));
}

bool timing_device() {
    return (play_mode->flag & (MODE_PCM | MODE_TIMING)) == (MODE_PCM | MODE_TIMING);
}


void sleep_seconds(double sec) {
    if (sec > 0) aq_clock_sleep(static_cast<int64>(sec * 1000000.0));
}

void free_buckets() {
    std::free(base_buckets);
    std::free(bucket_data);
    base_buckets = nullptr;
    bucket_data = nullptr;
    nbuckets = 0;
    bucket_alloc_size = 0;
    head = tail = allocated_bucket_list = nullptr;
}

void reuse_audio_bucket(AudioBucket *b) {
    b->next = allocated_bucket_list;
    allocated_bucket_list = b;
}

AudioBucket *next_allocated_bucket() {
    AudioBucket *b = allocated_bucket_list;
    if (b == nullptr) return nullptr;
    allocated_bucket_list = b->next;
    b->length = 0;
    b->next = nullptr;
    return b;
}

void reset_play_position() { play_counter = play_offset_counter = 0; }

void flush_buckets() {
    allocated_bucket_list = nullptr;
    for (int i = 0; i < nbuckets; i++) reuse_audio_bucket(&base_buckets[i]);
    head = tail = nullptr;
    aq_fill_buffer_flag = (aq_start_count > 0);
    reset_play_position();
}

AudioBucket *pop_head() {
    AudioBucket *b = head;
    head = head->next;
    if (head == nullptr) tail = nullptr;
    return b;
}

int device_write(char *buff, int32 nbytes) {
    if (play_mode->output_data(buff, nbytes) != -1) return 0;
    aq_output_error = 1;
    return -1;
}

// A timing device gets at most one bucket's bytes a call.
int aq_output_data(char *buff, int32 nbytes) {
    while (nbytes > 0) {
        const int32 i = std::min(nbytes, bucket_size);
        if (device_write(buff, i) == -1) return -1;
        play_counter += i / Bps;
        buff += i;
        nbytes -= i;
    }
    return 0;
}

// Stores as much of the bytes as the free buckets hold; returns the count.
int32 add_play_bucket(const char *buf, int32 n) {
    int32 total = 0;
    while (n > 0) {
        if (tail == nullptr || tail->length == bucket_size) {
            AudioBucket *b = next_allocated_bucket();
            if (b == nullptr) break;
            if (tail == nullptr)
                head = b;
            else
                tail->next = b;
            tail = b;
        }
        const int32 i = std::min(bucket_size - tail->length, n);
        std::memcpy(tail->data + tail->length, buf, static_cast<size_t>(i));
        tail->length += i;
        buf += i;
        n -= i;
        total += i;
    }
    return total;
}

void aq_wait_ticks() {
    if (device_qsize <= 0) return;
    const int32 trace_wait = trace_wait_samples();
    int32 wait_samples = device_qsize / Bps / 5;
    if (trace_wait != -1 && trace_wait < wait_samples) wait_samples = trace_wait;
    aq_clock_sleep(static_cast<int64>(static_cast<double>(wait_samples) / play_mode->rate * 1000000.0));
}

// Frames of the written audio that the wall clock says are not yet played;
// once all are played they move into the offset.
int64 estimated_unplayed(double now) {
    const double elapsed = (now - play_start_time) * play_mode->rate;
    if (elapsed < static_cast<double>(play_counter)) return play_counter - static_cast<int64>(elapsed);
    play_offset_counter += play_counter;
    play_counter = 0;
    play_start_time = now;
    return 0;
}


// Writes buckets of silence until a write blocks, for a device that cannot
// tell its queue size; may halve bucket_size between tries.
int32 estimate_queue_size() {
    const int32 rate = play_mode->rate;
    const int32 limit = saturate_int32(static_cast<int64>(2.0 * rate * Bps));
    const int32 ch = (play_mode->encoding & ENC_MONO) ? 1 : 2;
    for (int trial = 1;; trial++) {
        // Silence as the device's encoding spells it (0x80 for unsigned
        // 8-bit, 0xFF for mu-law, ...), so the test is never heard.
        std::vector<int32> silence(static_cast<size_t>(bucket_size / Bps) * ch, 0);
        general_output_convert(silence.data(), bucket_size / Bps);
        char *nullbuf = reinterpret_cast<char *>(silence.data());
        bucket_time = static_cast<double>(bucket_size) / Bps / rate;

        int32 qbytes = 0;
        const double start = aq_clock_now();
        for (;;) {
            if (aq_clock_now() - start > 1.0) {
                ctl->cmsg(MSG_WARNING, LEVEL_DETAIL, "Warning: Audio test is terminated");
                break;
            }
            const double t0 = aq_clock_now();
            if (play_mode->output_data(nullbuf, bucket_size) == -1) break;
            const double d = aq_clock_now() - t0;
            if (d > 0.5 * bucket_time || qbytes > 524288) break;
            qbytes += static_cast<int32>((bucket_time - d) * 0.9 * rate * Bps);
            if (qbytes > limit) {
                qbytes = limit;
                break;
            }
        }
        play_mode->acntl(OUT_REQ_DISCARD, nullptr);

        if (2 * bucket_size <= qbytes) return qbytes;
        if (trial == 4) {
            ctl->cmsg(MSG_ERROR, LEVEL_PROGRESS, "Can't estimate audio queue length");
            bucket_size = AUDIO_BUFFER_FRAMES * Bps;
            return 4096 * Bps;
        }
        ctl->cmsg(MSG_WARNING, LEVEL_DETAIL, "Retry to estimate audio queue length (%d times)", trial);
        bucket_size /= 2;
    }
}

}  // namespace

int aq_fill_buffer_flag = 0;

double (*aq_clock_now)(void) = get_current_calender_time;
void (*aq_clock_sleep)(int64 usec) = wall_sleep;

void aq_setup(void) {
    Bps = encoding_bytes_per_frame(play_mode->encoding);
    if (!timing_device()) {
        device_qsize = 0;
        free_buckets();
    } else {
        const int32 rate = play_mode->rate;
        bucket_size = AUDIO_BUFFER_FRAMES * Bps;
        int32 qsize = 0;
        if (play_mode->acntl(OUT_REQ_QUEUE_SIZE, &qsize) == -1) qsize = estimate_queue_size();
        const int32 max_qsize = saturate_int32(static_cast<int64>(2.0 * rate * Bps));
        if (qsize > max_qsize) qsize = max_qsize;
        // A device that answers 0 (or less than a frame) still queues one
        // frame, so no bucket shrinks to nothing and no time divides by 0.
        device_qsize = std::max(qsize - qsize % Bps, Bps);
        while (bucket_size > Bps && 2 * bucket_size > device_qsize) bucket_size /= 2;
        bucket_size -= bucket_size % Bps;
        for (;;) {
            bucket_time = static_cast<double>(bucket_size) / Bps / rate;
            if (bucket_time <= 0.2 || bucket_size <= Bps) break;
            bucket_size /= 2;
            bucket_size = std::max(bucket_size - bucket_size % Bps, Bps);
        }
        // Buckets cut for another size would overrun their data block.
        if (nbuckets > 0 && bucket_alloc_size != bucket_size) free_buckets();
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Audio device queue size: %d bytes", device_qsize);
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "Write bucket size: %d bytes (%d msec)", bucket_size,
                  static_cast<int>(1000.0 * bucket_time + 0.5));
    }
    init_effect();
    aq_add_count = 0;
}

void aq_set_soft_queue(double soft_buff_time, double fill_start_time) {
    if (!timing_device() || bucket_size <= 0) return;  // aq_setup sizes the buckets first
    if (soft_buff_time < 0) soft_buff_time = last_soft_buff_time;
    if (fill_start_time < 0) fill_start_time = last_fill_start_time;

    // The data block is one allocation of nb x bucket_size bytes; keep it
    // within what an int32 offset can address.
    const double max_buckets = static_cast<double>(INT32_MAX / bucket_size);
    double nbd = soft_buff_time / bucket_time;
    if (!(nbd >= 0)) nbd = 0;  // also NaN
    const int nb = static_cast<int>(std::min(nbd, max_buckets));
    if (nb == 0) {
        aq_start_count = 0;
    } else {
        double fill = fill_start_time * play_mode->rate;
        if (!(fill >= 0)) fill = 0;
        aq_start_count = static_cast<int32>(std::min(fill, static_cast<double>(INT32_MAX)));
    }
    aq_fill_buffer_flag = (aq_start_count > 0);

    if (nb != nbuckets || (nb > 0 && bucket_alloc_size != bucket_size)) {
        free_buckets();
        if (nb > 0) {
            base_buckets = static_cast<AudioBucket *>(safe_large_malloc(sizeof(AudioBucket) * nb));
            bucket_data = static_cast<char *>(safe_large_malloc(static_cast<size_t>(nb) * bucket_size));
            for (int i = 0; i < nb; i++) base_buckets[i] = {bucket_data + static_cast<size_t>(i) * bucket_size, 0, nullptr};
            nbuckets = nb;
            bucket_alloc_size = bucket_size;
        }
        flush_buckets();
    }
    last_soft_buff_time = soft_buff_time;
    last_fill_start_time = fill_start_time;
}

int aq_fill_nonblocking(void) {
    if (head == nullptr || head->length != bucket_size || !timing_device()) return 0;
    const int64 nfills = static_cast<int64>(aq_fillable()) * Bps / bucket_size;
    for (int64 i = 0; i < nfills; i++) {
        if (head == nullptr || head->length != bucket_size) break;
        if (aq_output_data(head->data, bucket_size) == -1) return -1;
        reuse_audio_bucket(pop_head());
    }
    return 0;
}

int aq_add(int32 *samples, int32 count) {
    if (!(play_mode->flag & MODE_PCM)) return 0;
    if (count == 0) {
        if (!aq_fill_buffer_flag) return aq_fill_nonblocking();
        return 0;
    }
    // A caller that never set the queue up still gets a sane frame size.
    if (Bps <= 0) Bps = encoding_bytes_per_frame(play_mode->encoding);
    aq_add_count += count;
    do_effect(samples, count);
    int32 nbytes = general_output_convert(samples, count);
    char *buff = reinterpret_cast<char *>(samples);

    if (nbuckets == 0) {
        play_counter += nbytes / Bps;
        return device_write(buff, nbytes);
    }

    aq_fill_buffer_flag = (aq_add_count <= aq_start_count);
    if (!aq_fill_buffer_flag && aq_fill_nonblocking() == -1) return -1;

    if (!ctl->trace_playing) {
        int32 i;
        while ((i = add_play_bucket(buff, nbytes)) < nbytes) {
            buff += i;
            nbytes -= i;
            // No free bucket left: the oldest one goes out, blocking.
            if (head != nullptr && head->length == bucket_size) {
                if (aq_output_data(head->data, bucket_size) == -1) return -1;
                reuse_audio_bucket(pop_head());
            }
            aq_fill_buffer_flag = 0;
        }
        return 0;
    }

    int32 i = add_play_bucket(buff, nbytes);
    if (i == nbytes) return 0;
    // Full: let the display catch up while the device makes room.
    trace_loop();
    for (; i < nbytes; i = add_play_bucket(buff, nbytes)) {
        buff += i;
        nbytes -= i;
        aq_wait_ticks();
        trace_loop();
        if (aq_fill_nonblocking() == -1) return -1;
        aq_fill_buffer_flag = 0;
    }
    return 0;
}

int aq_soft_flush(void) {
    while (head != nullptr) {
        if (head->length > 0 && aq_output_data(head->data, head->length) == -1) return -1;
        reuse_audio_bucket(pop_head());
        trace_loop();
        const int rc = poll_user_command();
        if (is_stop_code(rc)) {
            play_mode->acntl(OUT_REQ_DISCARD, nullptr);
            flush_buckets();
            return rc;
        }
    }
    play_mode->acntl(OUT_REQ_FINISH, nullptr);
    return 0;
}

int aq_flush(int discard) {
    aq_add_count = 0;
    init_effect();

    if (discard) {
        trace_flush();
        if (play_mode->acntl(OUT_REQ_DISCARD, nullptr) != -1) {
            flush_buckets();
            return 0;
        }
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "ERROR: Can't discard audio buffer");
    }

    if (!timing_device()) {
        play_mode->acntl(OUT_REQ_FLUSH, nullptr);
        reset_play_position();
        return 0;
    }

    const int rc = aq_soft_flush();
    if (rc != 0) return rc;

    const double end_time = aq_clock_now() + static_cast<double>(aq_filled()) / play_mode->rate;
    for (bool first = true;; first = false) {
        if (!first && aq_filled() <= 0) break;
        const int ctl_rc = poll_user_command();
        if (is_stop_code(ctl_rc)) {
            play_mode->acntl(OUT_REQ_DISCARD, nullptr);
            flush_buckets();
            return ctl_rc;
        }
        const bool more_trace = trace_loop() != 0;
        const double now = aq_clock_now();
        if (now >= end_time - 0.1) break;
        if (more_trace)
            aq_wait_ticks();
        else
            sleep_seconds(end_time - now);
    }
    trace_flush();
    play_mode->acntl(OUT_REQ_FLUSH, nullptr);
    reset_play_position();
    return 0;
}

int32 aq_samples(void) {
    int32 s = 0;
    if (play_mode->acntl(OUT_REQ_PLAYED, &s) != -1) {
        if (play_counter != 0) {
            play_start_time = aq_clock_now();
            play_offset_counter = s;
            play_counter = 0;
        }
        return s;
    }
    if (!(play_mode->flag & MODE_TIMING)) return -1;
    const double now = aq_clock_now();
    if (play_counter == 0) {
        play_start_time = now;
        return saturate_int32(play_offset_counter);
    }
    const int64 unplayed = estimated_unplayed(now);
    return saturate_int32(play_offset_counter + play_counter - unplayed);
}

int32 aq_filled(void) {
    if (!timing_device()) return 0;
    int32 f = 0;
    if (play_mode->acntl(OUT_REQ_FILLED, &f) != -1) return f;
    const double now = aq_clock_now();
    if (play_counter == 0) {
        play_start_time = now;
        return 0;
    }
    return saturate_int32(estimated_unplayed(now));
}

int32 aq_soft_filled(void) {
    if (nbuckets == 0 || Bps == 0) return 0;
    int64 bytes = 0;
    for (const AudioBucket *b = head; b != nullptr; b = b->next) bytes += b->length;
    return saturate_int32(bytes / Bps);
}

int32 aq_fillable(void) {
    if (!timing_device()) return 0;
    int32 f = 0;
    if (play_mode->acntl(OUT_REQ_FILLABLE, &f) != -1) return f;
    return device_qsize / Bps - aq_filled();
}

double aq_filled_ratio(void) {
    if (!timing_device() || device_qsize <= 0) return 1.0;
    const double r = static_cast<double>(aq_filled()) * Bps / device_qsize;
    return std::min(r, 1.0);
}

void aq_set_unplayed_query(const PlayMode *device, int32 (*unplayed_frames)(void)) {
    unplayed_device = unplayed_frames ? device : nullptr;
    unplayed_query = unplayed_frames;
}

int32 aq_device_unplayed(void) {
    if (unplayed_query == nullptr || play_mode != unplayed_device) return 0;
    return std::max(unplayed_query(), 0);
}

int32 aq_get_dev_queuesize(void) {
    if (!timing_device() || Bps == 0) return 0;
    return device_qsize / Bps;
}
