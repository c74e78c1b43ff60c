// Notifications from drivers to the windows of programs.  They are queued
// in posting order and handed to each window on a thread of the layer,
// never on the poster's (a caller's, the worker's or the mixer's).  Window 0
// or a window that does not exist drops a notification.
#pragma once
#include <cstdint>
#include <thread>

constexpr uint16_t MM_MCINOTIFY = 0x500;
constexpr uint16_t MM_MCIPOSITIONCHANGE = 0x502;
constexpr uint16_t MM_MCICUEPOINT = 0x503;

// 0 when queued; MCIERR_INVALID_CALLBACK_HANDLE when dropped.
uint32_t mdmDriverNotify(uint16_t device_id, uint32_t hwnd, uint16_t msg_type, uint16_t user_parm, uint32_t value);

// A window that collects what reaches it, for programs and tests that wait
// for notifications.  Ids are checked and never reused.
struct PlatformNotification {
    uint16_t device_id;
    uint16_t msg_type;
    uint16_t user_parm;
    uint32_t value;
    std::thread::id delivered_on;
};
uint32_t platform_create_window(void);
void platform_destroy_window(uint32_t hwnd);
// Takes the next notification that reached the window; false when none
// came within timeout_ms or the window does not exist.
bool platform_window_wait(uint32_t hwnd, PlatformNotification *out, int timeout_ms);
