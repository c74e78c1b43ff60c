// The recording driver library (see stub_driver.h).
#include "stub_driver/stub_driver.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/driver_notify.h"
#include "platform/media.h"

namespace {
// Each driver call is turned into a StubCall record, answered with canned results and appended to
// one list shared by the whole library. The record is filled before the answer is written into the
// caller's block, so tests see the input, not the reply. The mutex guards that list for the entry
// and for the exported functions that count, copy out and clear records. The list also supplies
// the device number for notifications, so clearing it affects later calls too.
std::mutex lock;
std::vector<StubCall> calls;
// Only the address matters: a successful OPEN hands it out as the instance, and stub_instance
// returns the same address for comparison.
int instance_tag;

// The result is used unchecked as a memcpy length into StubCall::block, so a structure added here
// must fit in 64 bytes.
size_t block_size(uint16_t message) {
    switch (message) {
    case MCI_OPEN: return sizeof(MMDRV_OPEN_PARMS);
    case MCI_PLAY: return sizeof(MCI_PLAY_PARMS);
    case MCI_SEEK: return sizeof(MCI_SEEK_PARMS);
    case MCI_STATUS: return sizeof(MCI_STATUS_PARMS);
    case MCI_SET: return sizeof(MCI_SET_PARMS);
    case MCI_GETDEVCAPS: return sizeof(MCI_GETDEVCAPS_PARMS);
    case MCI_SET_CUEPOINT: return sizeof(MCI_CUEPOINT_PARMS);
    case MCI_SET_POSITION_ADVISE: return sizeof(MCI_POSITION_PARMS);
    case MCI_LOAD: return sizeof(MCI_LOAD_PARMS);
    default: return sizeof(MCI_GENERIC_PARMS);
    }
}

// The answer goes into ulReturn and its type into the high 16 bits of the result. Item 5, for
// example, takes the default branch and gives 50 as an integer. Item 4 leaves ulReturn untouched.
ULONG status(MCI_STATUS_PARMS *p) {
    switch (p->ulItem) {
    case 2: p->ulReturn = 1234; return MCI_INTEGER_RETURNED << 16;
    case 3: p->ulReturn = 3; return MCI_MODE_RETURN << 16;
    case 7: p->ulReturn = 1; return MCI_TRUE_FALSE_RETURN << 16;
    case 10: p->ulReturn = 2; return MCI_TIME_FORMAT_RETURN << 16;
    case 14: p->ulReturn = 0; return MCI_TRUE_FALSE_RETURN << 16;
    case 4: return MCIERR_INVALID_ITEM_FLAG;
    default: p->ulReturn = p->ulItem * 10; return MCI_INTEGER_RETURNED << 16;
    }
}

// Unlike status, an unlisted item is an error here and leaves ulReturn as it was.
ULONG capability(MCI_GETDEVCAPS_PARMS *p) {
    switch (p->ulItem) {
    case 3: p->ulReturn = 1; return MCI_TRUE_FALSE_RETURN << 16;
    case 1: p->ulReturn = 0; return MCI_TRUE_FALSE_RETURN << 16;
    case 10: p->ulReturn = MCI_DEVTYPE_SEQUENCER; return MCI_DEVICENAME_RETURN << 16;
    case 13: p->ulReturn = 0; return MCI_INTEGER_RETURNED << 16;
    case 14: p->ulReturn = 1; return MCI_PREROLL_RETURN << 16;
    default: return MCIERR_INVALID_ITEM_FLAG;
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) ULONG mciDriverEntry(void *instance, uint16_t message, ULONG flags,
                                                                       void *params, uint16_t user) {
    StubCall c{};
    c.instance = instance;
    c.message = message;
    c.flags = flags;
    c.user = user;
    // This copy must come before the switch, because OPEN, STATUS, GETDEVCAPS and LOAD write
    // replies into the same block.
    if (params) {
        c.block_size = block_size(message);
        memcpy(c.block, params, c.block_size);
    }
    ULONG rc = MCIERR_SUCCESS;
    uint16_t device = 0;
    // Reading the window through the generic type relies on every block starting with
    // hwndCallback.
    ULONG window = params ? static_cast<MCI_GENERIC_PARMS *>(params)->hwndCallback : 0;
    switch (message) {
    case MCI_OPEN: {
        auto *p = static_cast<MMDRV_OPEN_PARMS *>(params);
        c.device_id = device = p->usDeviceID;
        c.device_type = p->usDeviceType;
        c.window = p->hwndCallback;
        c.element_value = reinterpret_cast<uintptr_t>(p->pszElementName);
        // The element is read as text only when the flag marks it as a name; its numeric value is
        // recorded either way.
        if ((flags & MCI_OPEN_ELEMENT) && p->pszElementName) {
            snprintf(c.element, sizeof c.element, "%s", p->pszElementName);
            if (strcmp(p->pszElementName, "missing.mid") == 0) rc = MCIERR_FILE_NOT_FOUND;
        }
        // A failed open gets no instance and no notification, but it is still recorded below.
        if (rc == 0) {
            p->pInstance = &instance_tag;
            p->ulResourceUnitsRequired = 1;
        }
        break;
    }
    case MCI_STATUS: rc = status(static_cast<MCI_STATUS_PARMS *>(params)); break;
    case MCI_GETDEVCAPS: rc = capability(static_cast<MCI_GETDEVCAPS_PARMS *>(params)); break;
    case MCI_LOAD: {
        auto *p = static_cast<MCI_LOAD_PARMS *>(params);
        c.element_value = reinterpret_cast<uintptr_t>(p->pszElementName);
        if ((flags & MCI_OPEN_ELEMENT) && p->pszElementName) {
            snprintf(c.element, sizeof c.element, "%s", p->pszElementName);
            p->pszElementName = reinterpret_cast<const char *>(uintptr_t{77});
        }
        break;
    }
    case MCI_CLOSE: case MCI_PLAY: case MCI_SEEK: case MCI_STOP: case MCI_PAUSE: case MCI_RESUME:
    case MCI_SET: case MCI_SET_CUEPOINT: case MCI_SET_POSITION_ADVISE:
        break;
    default: rc = MCIERR_UNRECOGNIZED_COMMAND; break;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(c);
        // The last recorded OPEN wins, whatever instance was passed: after opens of devices 1 and
        // 2, a PLAY reports 2. With no OPEN in the list the device stays 0.
        if (message != MCI_OPEN)
            for (const StubCall &o : calls)
                if (o.message == MCI_OPEN) device = o.device_id;
    }
    // The lock is already released here, so a notification that leads back into the accessors does
    // not block on the mutex.
    if ((flags & MCI_NOTIFY) && rc == 0 && (message == MCI_OPEN || message == MCI_PLAY))
        mdmDriverNotify(device, window, MM_MCINOTIFY, user, message);
    return rc;
}

extern "C" __attribute__((visibility("default"))) size_t stub_call_count(void) {
    std::lock_guard<std::mutex> g(lock);
    return calls.size();
}

extern "C" __attribute__((visibility("default"))) bool stub_call(size_t index, StubCall *out) {
    std::lock_guard<std::mutex> g(lock);
    // An index past the end leaves the caller's record unchanged.
    if (index >= calls.size()) return false;
    *out = calls[index];
    return true;
}

extern "C" __attribute__((visibility("default"))) void stub_reset(void) {
    std::lock_guard<std::mutex> g(lock);
    calls.clear();
}

extern "C" __attribute__((visibility("default"))) void *stub_instance(void) { return &instance_tag; }
