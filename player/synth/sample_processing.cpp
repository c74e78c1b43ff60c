// The resample cache that a prescan of each song fills with copies of (sample, note)
// pairs resampled to the output rate.  Cache entries are keyed by the
// sample's serial number so the cache does not depend on addresses.
#include "player/synth/sample_processing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "player/synth/mixer.h"
#include "player/synth/channel.h"
#include "player/synth/voices.h"
#include "player/common/tables.h"
#include "support/memory.h"

int32 allocate_cache_size = DEFAULT_CACHE_SIZE;

namespace {

// A prime larger than the 128 notes, so the notes of one sample fall into different buckets.
constexpr int CACHE_HASH_SIZE = 251;

// The frame at which a sounding note began, and the entry that collects its frames. A null p means
// that nothing is being counted for that channel and note.
struct NoteStart {
    int32 on;
    cache_hash *p;
};

// The cache: one store for the copies' data, the entries by (sample, note)
// with their own pools, and the frame each sounding note started at.
struct ResampleCache {
    sample_t *cache_data = nullptr;
    size_t cache_data_points = 0;  // size of cache_data in points, guard included
    int32 cache_data_len = 0;
    // Deques, because push_back leaves earlier elements where they are. The bucket chains, the
    // note table and each entry's resampled pointer hold addresses into these pools, and a growing
    // vector would move them.
    std::deque<cache_hash> hash_entry_pool;
    std::deque<Sample> resampled_pool;
    cache_hash *cache_hash_table[CACHE_HASH_SIZE] = {};
    NoteStart channel_note_table[MAX_CHANNELS][128] = {};
};
ResampleCache rc;

int cache_bucket(const Sample *sp, int note) {
    return static_cast<int>((static_cast<uint32>(sp->serial) + static_cast<uint32>(note)) % CACHE_HASH_SIZE);
}

}  // namespace

// --- Resample cache -------------------------------------------------------------------

void resamp_cache_reset(void) {
    // With no cache size configured nothing is touched, so an existing store and its entries stay
    // as they were.
    if (allocate_cache_size <= 0) return;
    size_t points = static_cast<size_t>(allocate_cache_size / 2);
    // A store of the right size is reused, and its old contents may stay because each copy
    // overwrites its own points and guard.
    if (!rc.cache_data || rc.cache_data_points != points + SAMPLE_GUARD_POINTS) {
        free(rc.cache_data);
        // Sample data never goes through the limited large allocator.
        rc.cache_data = static_cast<sample_t *>(safe_malloc((points + SAMPLE_GUARD_POINTS) * sizeof(sample_t)));
        rc.cache_data_points = points + SAMPLE_GUARD_POINTS;
        memset(rc.cache_data, 0, rc.cache_data_points * sizeof(sample_t));
    }
    rc.cache_data_len = 0;
    // The buckets and the note table point into the two pools, so all four are emptied together; a
    // pointer left behind would dangle.
    memset(rc.cache_hash_table, 0, sizeof rc.cache_hash_table);
    memset(rc.channel_note_table, 0, sizeof rc.channel_note_table);
    rc.hash_entry_pool.clear();
    rc.resampled_pool.clear();
}

void resample_cache_module_reset(void) {
    allocate_cache_size = DEFAULT_CACHE_SIZE;
    resamp_cache_reset();  // entries of earlier samples would match new ones at the same address
}

bool resamp_cache_has_store(void) { return rc.cache_data != nullptr; }

cache_hash *resamp_cache_fetch(Sample *sp, int note) {
    // A copy has one fixed pitch and runs forward only, so vibrato and ping-pong samples are
    // turned away here as they are when notes are counted.
    if (!sp || sp->vibrato_control_ratio || (sp->modes & SMODE_PINGPONG) || sp->sample_rate == 0) return nullptr;
    // A pair has at most one entry, since resamp_cache_refer_on searches before it adds, so the
    // first match settles the answer. An entry that was counted but got no copy yields null too.
    for (cache_hash *p = rc.cache_hash_table[cache_bucket(sp, note)]; p; p = p->next)
        if (p->note == note && p->sp->serial == sp->serial) return p->resampled ? p : nullptr;
    return nullptr;
}

void resamp_cache_refer_on(Voice *vp, int32 sample_start) {
    Sample *sp = vp->sample;
    int ch = vp->channel & 31;
    // Only notes that stay at their original frequency are counted; with vibrato, portamento or a
    // bent pitch a copy made for the plain note would sound wrong.
    if (!sp || vp->vibrato_control_ratio || channel[ch].portamento || (sp->modes & SMODE_PINGPONG) ||
        vp->orig_frequency != vp->frequency || sp->sample_rate == 0)
        return;
    int note = vp->note & 127;
    // The same note is still being counted on this channel. Its frames are credited up to here
    // before the slot is overwritten, or they would be lost.
    if (rc.channel_note_table[ch][note].p) resamp_cache_refer_off(ch, note, sample_start);
    int b = cache_bucket(sp, note);
    cache_hash *p = rc.cache_hash_table[b];
    for (; p; p = p->next)
        if (p->note == note && p->sp->serial == sp->serial) break;
    if (!p) {
        rc.hash_entry_pool.push_back(cache_hash{note, sp, 0, 0, nullptr, rc.cache_hash_table[b]});
        p = &rc.hash_entry_pool.back();
        rc.cache_hash_table[b] = p;
    }
    rc.channel_note_table[ch][note] = NoteStart{sample_start, p};
}

// Adds the frames from the note's start to sample_end to its entry's count and frees the slot. A
// slot with no counted note is ignored, so calling this for notes that never started does nothing.
void resamp_cache_refer_off(int ch, int note, int32 sample_end) {
    ch &= 31;
    note &= 127;
    cache_hash *p = rc.channel_note_table[ch][note].p;
    if (!p) return;
    Sample *sp = p->sp;
    if (sp->sample_rate == 0) return;
    int64 len = static_cast<int64>(sample_end) - rc.channel_note_table[ch][note].on;
    // An end before the start adds nothing, but the slot is still released.
    if (len < 0) {
        rc.channel_note_table[ch][note].p = nullptr;
        return;
    }
    // A sample without a loop sounds no longer than its data lasts. With 1000 points and a ratio
    // of 2, a note held for 800 frames is counted as 500.
    if (!(sp->modes & SMODE_LOOPING) && sp->root_freq > 0) {
        double a = static_cast<double>(freq_table[note]) * sp->sample_rate /
                   (static_cast<double>(output_rate()) * sp->root_freq);
        if (a > 0) {
            double slen = (sp->data_length >> FRACTION_BITS) / a;
            if (len > slen) len = static_cast<int64>(slen);
        }
    }
    // Summed in 64 bits and held at INT32_MAX, so a long song cannot wrap the count to a negative
    // number.
    int64 cnt = static_cast<int64>(p->cnt) + len;
    p->cnt = static_cast<int32>(cnt > INT32_MAX ? INT32_MAX : cnt);
    rc.channel_note_table[ch][note].p = nullptr;
}

void resamp_cache_refer_alloff(int ch, int32 sample_end) {
    for (int i = 0; i < 128; i++) resamp_cache_refer_off(ch, i, sample_end);
}

// Until the last checks pass, data_length stays 0 and the loop pointers are not written, so
// callers must test the length before they use either.
double sample_resamp_info(Sample *sp, int note, int32 *loop_start, int32 *loop_end, int32 *data_length) {
    *data_length = 0;
    if (sp->sample_rate <= 0 || sp->root_freq <= 0) return 0;
    double a = static_cast<double>(freq_table[note & 127]) * sp->sample_rate /
               (static_cast<double>(output_rate()) * sp->root_freq);
    // Cut to a multiple of 1/4096, the finest step the resampling loop can take, so the lengths
    // computed below agree with the increment used there.
    a = static_cast<int32>(a * 4096) / 4096.0;
    if (!(a > 0)) return 0;  // a ratio of 0 is not cacheable
    double xlen = sp->data_length / a / 4096 + 0.5;
    if (xlen >= 2147483647.0 / 4096) return a;
    int64 newlen = static_cast<int64>(xlen);
    double xls = sp->loop_start / a + 0.5, xle = sp->loop_end / a + 0.5;
    if (xls >= 2147483647.0 || xle >= 2147483647.0) return a;
    int64 ls = static_cast<int64>(xls), le = static_cast<int64>(xle);
    if (sp->modes & SMODE_LOOPING) {
        int64 loop_points = (le - ls) >> FRACTION_BITS;
        if (loop_points <= 0) return a;  // an empty loop is not cacheable
        // A short loop is repeated until it exceeds 1024 points, which spreads the error of
        // cutting its ends to whole points over more frames. For 100 points k is 10, so 11 more
        // passes are added and the loop becomes 1200 points long.
        if (loop_points <= 1023) {
            int64 k = static_cast<int64>(1024.0 / loop_points + 0.0001);
            int64 extra = (k + 1) * (le - ls);
            le += extra;
            newlen += extra >> FRACTION_BITS;
        }
    }
    // The rounded loop end may pass the rounded length by a point; a loop
    // that ends past the data would play once and stop.
    if (sp->modes & SMODE_LOOPING) newlen = std::max<int64>(newlen, (le >> FRACTION_BITS) + 1);
    // Positions are int32 in 1/4096 points, which limits a copy to 524287 points.
    if (newlen < 2 || (newlen << FRACTION_BITS) >= 2147483647 || le >= 2147483647) return a;
    *loop_start = static_cast<int32>(ls & ~static_cast<int64>(FRACTION_MASK));
    *loop_end = static_cast<int32>(le & ~static_cast<int64>(FRACTION_MASK));
    *data_length = static_cast<int32>(newlen << FRACTION_BITS);
    return a;
}

// Fades the last n points before end into the n points before start, so the jump back to start
// continues a waveform that already leads there. With start 100 and end 1000, points 900 to 999
// blend towards 0 to 99. The limits on n keep reads at or above 0 and writes inside the loop; a
// loop starting at 0 is left unchanged.
void loop_connect(sample_t *data, int32 start, int32 end) {
    int32 n = std::min<int32>({256, start, end - start});
    if (n <= 0) return;
    for (int32 i = 0; i < n; i++) {
        double x = static_cast<double>(i) / n;
        data[end - n + i] = clip16(static_cast<int32>(x * data[start - n + i] + (1 - x) * data[end - n + i]));
    }
}

// Makes the copy for one entry at the end of the used store. Returns 0 on success and 1 when the
// pair cannot be cached or does not fit, in which case nothing has been changed.
int cache_resampling(cache_hash *p) {
    Sample *sp = p->sp;
    int32 ls = 0, le = 0, len = 0;
    double a = sample_resamp_info(sp, p->note, &ls, &le, &len);
    if (len == 0 || !rc.cache_data) return 1;
    int64 points = len >> FRACTION_BITS;
    // The store is sized in bytes and a point takes two, hence the halving. The guard points count
    // as part of the copy.
    if (static_cast<int64>(rc.cache_data_len) + points + SAMPLE_GUARD_POINTS > allocate_cache_size / 2) return 1;
    rc.resampled_pool.push_back(*sp);
    Sample *nsp = &rc.resampled_pool.back();
    sample_t *dest = rc.cache_data + rc.cache_data_len;
    const sample_t *src = sp->data;
    const int64 src_n = sp->data_length >> FRACTION_BITS;
    // Turns the ratio back into whole 1/4096 steps: 1.5 gives 6144.
    const int64 incr = static_cast<int64>(a * 4096 + 0.5);
    const bool looping = (sp->modes & SMODE_LOOPING) != 0;
    const int64 sls = sp->loop_start, sle = sp->loop_end, loop_len = sle - sls;
    int64 ofs = 0;
    for (int64 i = 0; i < points; i++) {
        // The copy's loop may hold many passes of the source loop, so reading wraps here. The
        // remainder also covers a step longer than the loop.
        if (looping && loop_len > 0 && ofs >= sle) ofs = sls + (ofs - sls) % loop_len;
        int64 x = ofs >> FRACTION_BITS;
        int64 f = ofs & FRACTION_MASK;
        int32 v1 = point_at(src, src_n, x), v2 = point_at(src, src_n, x + 1);
        dest[i] = clip16(v1 + (static_cast<double>(v2 - v1) * f) / 4096);
        ofs += incr;
    }
    memset(dest + points, 0, SAMPLE_GUARD_POINTS * sizeof(sample_t));
    nsp->loop_start = ls;
    nsp->loop_end = le;
    nsp->data_length = len;
    if (looping) {
        loop_connect(dest, ls >> FRACTION_BITS, le >> FRACTION_BITS);
        // Interpolation just before the loop end reads this point, so it must equal the one the
        // loop returns to. sample_resamp_info made the length at least one point longer than the
        // loop end, which leaves room for it.
        dest[le >> FRACTION_BITS] = dest[ls >> FRACTION_BITS];
    }
    nsp->data = dest;
    // The data lies inside the shared store and must not be freed through this Sample.
    nsp->owns_data = 0;
    // With the note's own frequency as root and the output rate as sample rate, playing this note
    // gives a step of exactly one point per frame.
    nsp->root_freq = freq_table[p->note & 127];
    nsp->sample_rate = output_rate();
    p->resampled = nsp;
    rc.cache_data_len += static_cast<int32>(points + SAMPLE_GUARD_POINTS);
    return 0;
}

void insort_cache_array(cache_hash **data, long n) {
    for (long i = 1; i < n; i++) {
        cache_hash *x = data[i];
        long j = i - 1;
        for (; j >= 0 && x->r < data[j]->r; j--) data[j + 1] = data[j];
        data[j + 1] = x;
    }
}

// Sorts a[first..last], both ends included, by ascending r. Ranges of 20 or fewer are left to the
// insertion sort.
void qsort_cache_array(cache_hash **a, long first, long last) {
    while (last - first + 1 > 20) {
        double x = a[(first + last) / 2]->r;
        long i = first, j = last;
        for (;;) {
            while (a[i]->r < x) i++;
            while (x < a[j]->r) j--;
            if (i >= j) break;
            std::swap(a[i], a[j]);
            i++;
            j--;
        }
        // Recurse into the smaller half so the stack stays shallow.
        if (i - first < last - j) {
            qsort_cache_array(a, first, i - 1);
            first = j + 1;
        } else {
            qsort_cache_array(a, j + 1, last);
            last = i - 1;
        }
    }
    if (last > first) insort_cache_array(a + first, last - first + 1);
}

static void report_size(double frames, double &v, char &unit) {
    if (frames > 1048575) {
        v = frames / 1048576;
        unit = 'M';
    } else {
        v = frames / 1024;
        unit = 'K';
    }
}

// Runs after the prescan has counted the notes: drops entries that were not used or cannot be
// cached, makes copies of the rest while they fit, then unlinks those left without one.
void resamp_cache_create(void) {
    int64 total = 0, kept_total = 0;
    std::vector<cache_hash *> kept;
    for (auto &head : rc.cache_hash_table) {
        // link is the pointer that leads to the current entry, so the head and later entries are
        // unlinked in the same way.
        cache_hash **link = &head;
        while (cache_hash *p = *link) {
            total += p->cnt;
            int32 ls, le, len = 0;
            if (p->cnt > 0) sample_resamp_info(p->sp, p->note, &ls, &le, &len);
            if (p->cnt > 0 && len > 0) {
                p->r = static_cast<double>(len) / p->cnt;
                kept_total += p->cnt;
                kept.push_back(p);
                link = &p->next;
            } else {
                *link = p->next;
            }
        }
    }
    (void)total;
    if (kept.empty()) {
        ctl->cmsg(MSG_INFO, LEVEL_VERBOSE, "No pre-resampling cache hit");
        return;
    }
    long n = static_cast<long>(kept.size());
    // Ascending r puts first the pairs that need the least store per frame played, so they get
    // their copies before room runs out.
    if (kept_total > allocate_cache_size / 2) qsort_cache_array(kept.data(), 0, n - 1);
    int made = 0;
    int64 made_total = 0;
    bool failed = false;
    for (cache_hash *p : kept) {
        // A failure does not end the loop, as a shorter copy further on may still fit.
        if (cache_resampling(p) == 0) {
            made++;
            made_total += p->cnt;
        } else {
            failed = true;
        }
    }
    double v1, v2;
    char u1, u2;
    report_size(static_cast<double>(made_total), v1, u1);
    report_size(static_cast<double>(kept_total), v2, u2);
    ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Resample cache: Key %d/%d(%.1f%%) Sample %.1f%c/%.1f%c(%.1f%%)", made,
              static_cast<int>(n), made * 100.0 / n, v1, u1, v2, u2,
              kept_total ? made_total * 100.0 / static_cast<double>(kept_total) : 0.0);
    if (failed) {
        for (auto &head : rc.cache_hash_table) {
            cache_hash **link = &head;
            while (cache_hash *p = *link) {
                if (!p->resampled) *link = p->next;
                else link = &p->next;
            }
        }
    }
}
