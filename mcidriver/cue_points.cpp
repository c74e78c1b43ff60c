// The cue table is kept sorted; the callback only ever takes from its
// head.  Everything here runs under the position lock, so the callback
// sees the table, the advice and the position as one.
#include "cue_points.h"

#include <atomic>

#include "driver_log.h"
#include "platform/driver_notify.h"
#include "platform/media.h"
#include "positions.h"

namespace {
// Turns the bytes of finished buffers into window notifications. Callers file positions and one
// interval; position_step tests the span from currtime to the buffer's end against both, sends
// through SendCue and moves currtime on last. A cue is dropped once sent, while the interval stays
// until replaced or cleared.
stCuePoints CuePoints[MAX_CUEPOINTS];
int32_t CuePointCount = 0;
stCuePoints PosAdvise = {0, 0, 0};
// Atomic because set_notify_device stores it without position_lock, while SendCue may be reading
// it.
std::atomic<uint16_t> notify_device{0};

void remove_at(int32_t i) {
    for (int32_t j = i; j + 1 < CuePointCount; j++) CuePoints[j] = CuePoints[j + 1];
    CuePointCount--;
}

// Under position_lock.  Notifications always carry media time.
void SendCue(uint16_t type, const stCuePoints &rec, uint32_t position) {
    uint32_t value = muldiv(position, 3000, sectime);
    uint32_t rc = mdmDriverNotify(notify_device.load(), rec.Callback, type, rec.UserParm, value);
    driver_log("Notify Return:%u Window: %X CuePoint: %lX MsgType %d Callback %X\n PosAdvise: %lX\n", rc, rec.Callback,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&rec)), type, PosAdvise.Callback,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&PosAdvise)));
}
}  // namespace

uint32_t InsertCuePoint(const stCuePoints &point) {
    std::lock_guard<std::mutex> g(position_lock);
    if (CuePointCount >= MAX_CUEPOINTS) return MCIERR_CUEPOINT_LIMIT_REACHED;
    // The strict comparison puts a new point ahead of others at the same position; DeleteCuePoint
    // then takes the newest first.
    int32_t i = 0;
    while (i < CuePointCount && CuePoints[i].CuePoint < point.CuePoint) i++;
    for (int32_t j = CuePointCount; j > i; j--) CuePoints[j] = CuePoints[j - 1];
    CuePoints[i] = point;
    CuePointCount++;
    return 0;
}

uint32_t DeleteCuePoint(uint32_t position) {
    std::lock_guard<std::mutex> g(position_lock);
    for (int32_t i = 0; i < CuePointCount; i++)
        if (CuePoints[i].CuePoint == position) {
            remove_at(i);
            return 0;
        }
    return MCIERR_CUEPOINT_NOT_FOUND;
}

void set_position_advise(const stCuePoints &advice) {
    std::lock_guard<std::mutex> g(position_lock);
    PosAdvise = advice;
}

void clear_cues_and_advice() {
    std::lock_guard<std::mutex> g(position_lock);
    CuePointCount = 0;
    PosAdvise = {0, 0, 0};
}

void set_notify_device(uint16_t device_id) { notify_device = device_id; }

void position_step(uint32_t length) {
    std::lock_guard<std::mutex> g(position_lock);
    // A cue exactly at the buffer's end waits for the next one: from 1000 with 500 bytes, 1499
    // fires and 1500 does not. The 64-bit sum cannot wrap.
    while (CuePointCount > 0 && uint64_t{currtime} + length > CuePoints[0].CuePoint) {
        // Sent before the removal, as the record is passed by reference and remove_at may
        // overwrite it.
        SendCue(MM_MCICUEPOINT, CuePoints[0], CuePoints[0].CuePoint);
        remove_at(0);
    }
    const uint32_t interval = PosAdvise.CuePoint;
    if (interval != 0) {
        // With interval 1000, currtime 2500 and length 600, r is 500; 600 exceeds the 500 left, so
        // 3000 is reported.
        uint32_t q = currtime / interval, r = currtime % interval;
        if (length > interval - r) SendCue(MM_MCIPOSITIONCHANGE, PosAdvise, (q + 1) * interval);
    }
    currtime += length;
}
