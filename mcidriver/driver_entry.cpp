// The driver library's one export; the media control layer calls it for
// every command sent to the sequencer device.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint32_t mciDriverEntry(void *, uint16_t, uint32_t, void *,
                                                                          uint16_t) {
    return 5005;  // no command is served yet
}
