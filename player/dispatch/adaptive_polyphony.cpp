// Adaptive quality and polyphony for an output that reports its own
// timing: after each block the queue's fill decides whether the resampler
// may use its better interpolation, and when the device starves the voices
// that cost the most are dropped and the limit moves toward the number of
// voices the device was seen to sustain.
#include <algorithm>

#include "player/output/audio_queue.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/resample.h"

namespace {
// What the voice counts of past blocks taught: the fewest that fell behind,
// the most that kept up, the running mean of those that did.
struct PolyphonyStatistics {
    int32 min_bad_nv = 256, max_good_nv = 1, ok_nv_total = 32, ok_nv_counts = 1, ok_nv = 32, ok_nv_sample = 0;
    int32 old_rate = -1;
};
PolyphonyStatistics stats;
}  // namespace

void reset_polyphony_statistics(void) { stats = PolyphonyStatistics{}; }

static int count_voices(bool cheap_only) {
    int n = 0;
    for (int i = 0; i < upper_voices; i++) {
        const Voice *vp = &voice[i];
        if (vp->status == VOICE_FREE) continue;
        if (cheap_only && (vp->cache || !(vp->status & (VOICE_OFF | VOICE_DIE)))) continue;
        n++;
    }
    return n;
}

void adapt_polyphony(void) {
    if (!play_mode || !(play_mode->flag & MODE_TIMING)) return;
    const int32 qsize = aq_get_dev_queuesize();
    if (qsize <= 0) return;
    const int64 filled = static_cast<int64>(aq_filled()) + aq_soft_filled();
    const int32 rate = static_cast<int32>(filled * 100 / qsize);
    reduce_quality_flag = rate <= 99 ? 1 : no_4point_interpolation;
    if (reduce_voice_threshold == 0 || aq_fill_buffer_flag) return;

    const int32 srate = output_rate();
    int64 low_water;
    int32 kill_margin = 75;
    if (reduce_voice_threshold >= 0) {
        low_water = static_cast<int64>(reduce_voice_threshold) * srate / 1000 + 1;
    } else if (srate / 5 <= qsize / 5) {
        low_water = srate / 5;
    } else {
        low_water = 1;
        kill_margin -= static_cast<int32>(static_cast<int64>(AUDIO_BUFFER_SIZE) * 100 / qsize / 5);
    }
    const int nv = count_voices(false);
    const bool rising = stats.old_rate >= 0 && rate > stats.old_rate;

    if (rate <= 84 && auto_reduce_polyphony) {
        // What the device sustained: as many voices when the fill held, one
        // more when it rose, the known bad number when it fell.
        int32 sustained = stats.old_rate < 0 || rate == stats.old_rate ? nv : rising ? nv + 1 : stats.min_bad_nv;
        stats.ok_nv_total += sustained;
        stats.ok_nv_counts++;
        stats.ok_nv_sample += AUDIO_BUFFER_SIZE;
        if (stats.ok_nv_sample >= srate) {
            stats.ok_nv_sample = 0;
            stats.ok_nv_total = (stats.ok_nv_total + 1) / 2;
            stats.ok_nv_counts = (stats.ok_nv_counts + 1) / 2;
        }
        stats.ok_nv = std::clamp(stats.ok_nv_total / stats.ok_nv_counts, 1, MAX_VOICES);
    }

    if ((rate < kill_margin || filled < low_water) && !rising) {
        if (nv > 0 && nv < stats.min_bad_nv) stats.min_bad_nv = nv;
        if (stats.max_good_nv >= stats.min_bad_nv) stats.max_good_nv = std::max(1, stats.min_bad_nv - 1);
        const int cheap = count_voices(true);
        int drop = std::max(0, nv - stats.min_bad_nv);
        if (filled < low_water && nv > cheap) drop = std::max(drop, nv - nv / (1 + nv / (nv - cheap)));
        if (drop == 0 && nv > 1) drop = 1;  // starving: at least one voice goes
        for (int i = 0; i < drop; i++)
            if (reduce_voice_CPU() < 0) break;
        if (auto_reduce_polyphony) {
            if (voices > stats.ok_nv) voice_decrement_conservative(voices - stats.ok_nv);
            else if (voices < stats.ok_nv) voice_increment(stats.ok_nv - voices);
        }
    } else if (rising) {
        if (rate > 85 && nv > stats.max_good_nv) {
            stats.max_good_nv = nv;
            if (stats.min_bad_nv <= stats.max_good_nv) stats.min_bad_nv = std::min(MAX_VOICES, stats.max_good_nv + 1);
        }
        restore_voices(0);
    }
    stats.old_rate = rate;
}
