// Position arithmetic.  Conversions before a song has set the byte rate
// answer 0 instead of dividing by it.
#include "positions.h"

#include <algorithm>

#include "driver_log.h"
#include "lib_records.h"

namespace {
// Units per second, indexed by timeformat; set_time_format admits only 1 and 2, which keeps the
// index in range.
constexpr int32_t timesize[3] = {0, 1000, 3000};

// The caller must already hold position_lock, which is not recursive. With sectime 88200, 44100
// bytes in MMTIME give 44100 × 3000 / 88200 = 1500.
uint32_t to_mmtime_locked(uint32_t bytes) {
    uint32_t units = static_cast<uint32_t>(timesize[timeformat]);
    uint32_t r = muldiv(bytes, units, sectime);
    driver_log("CurrTime: %u, convert %u, sectime: %u, result: %u\n", bytes, units, sectime, r);
    return r;
}
}  // namespace

std::mutex position_lock;
uint32_t currtime = 0, maxtime = 0, sectime = 0;
int32_t timeformat = TIME_FORMAT_MMTIME;

uint32_t muldiv(uint32_t a, uint32_t b, uint32_t c) {
    if (c == 0) return 0;
    // Widening a first makes the product 64-bit; two 32-bit factors cannot overflow it.
    uint64_t q = uint64_t{a} * b / c;
    return q > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(q);
}

uint32_t timetommtime(uint32_t bytes) {
    std::lock_guard<std::mutex> g(position_lock);
    return to_mmtime_locked(bytes);
}

uint32_t mmtimetotime(uint32_t value) {
    std::lock_guard<std::mutex> g(position_lock);
    // Rounds down to a byte, not a whole frame: at sectime 88200, MMTIME 1 gives 29, which
    // play_start_sample turns into sample 7 at rate 22050.
    return muldiv(value, sectime, static_cast<uint32_t>(timesize[timeformat]));
}

bool set_time_format(int32_t format) {
    if (format != TIME_FORMAT_MS && format != TIME_FORMAT_MMTIME) return false;
    std::lock_guard<std::mutex> g(position_lock);
    timeformat = format;
    return true;
}

int32_t current_time_format() {
    std::lock_guard<std::mutex> g(position_lock);
    return timeformat;
}

void ctl_total_time(int32_t samples) {
    uint32_t bytes = samples > 0 ? static_cast<uint32_t>(samples) : 0;
    uint32_t rate = play_mode->rate > 0 ? static_cast<uint32_t>(play_mode->rate) : 0;
    // Bytes per frame: 1, 2 or 4. 16-bit stereo at 22050 gives sectime 88200.
    int factor = (play_mode->encoding & LPE_MONO) ? 1 : 2;
    if (play_mode->encoding & LPE_16BIT) factor *= 2;
    std::lock_guard<std::mutex> g(position_lock);
    currtime = 0;
    // Only a factor of 4 can reach the clamp, above 1073741823 samples.
    maxtime = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bytes} * factor, UINT32_MAX));
    sectime = rate * factor;
}

void positions_reset() {
    std::lock_guard<std::mutex> g(position_lock);
    currtime = maxtime = sectime = 0;
    timeformat = TIME_FORMAT_MMTIME;
}

void positions_reset_song() {
    std::lock_guard<std::mutex> g(position_lock);
    // With sectime 0, later conversions answer 0 until ctl_total_time sets a rate.
    currtime = maxtime = sectime = 0;
}

uint32_t song_position() {
    std::lock_guard<std::mutex> g(position_lock);
    return std::min(currtime, maxtime);
}

uint32_t song_length() {
    std::lock_guard<std::mutex> g(position_lock);
    return maxtime;
}

void set_song_position(uint32_t bytes) {
    std::lock_guard<std::mutex> g(position_lock);
    // Without a song maxtime is 0, so every target becomes 0.
    currtime = std::min(bytes, maxtime);
}

int32_t play_start_sample(int32_t rate) {
    std::lock_guard<std::mutex> g(position_lock);
    // As sectime is rate × frame size, this divides by the frame size: byte 88200 at 22050 Hz,
    // 16-bit stereo, is sample 22050.
    return static_cast<int32_t>(muldiv(std::min(currtime, maxtime), static_cast<uint32_t>(rate), sectime));
}
