// One delivery thread takes the queued notifications in order and puts
// each in its window's inbox; a window closed in between loses it.  The
// queue and the thread live until the process ends, since drivers' threads
// may still post while it exits.
#include "platform/driver_notify.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/handle_table.h"
#include "platform/media.h"

namespace {
// Each window has its own lock and inbox, so a program waiting on one window does not hold up
// delivery to another.
struct Window {
    std::mutex m;
    std::condition_variable cv;
    std::deque<PlatformNotification> inbox;
};
HandleTable<Window> windows;

struct Delivery {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<uint32_t, PlatformNotification>> queue;

    void run() {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            cv.wait(g, [this] { return !queue.empty(); });
            auto [hwnd, n] = queue.front();
            queue.pop_front();
            // Posters need only the queue's lock, so they can go on queueing while this
            // notification is delivered.
            g.unlock();
            // The shared pointer keeps the window alive through the delivery even if it is
            // destroyed meanwhile.
            if (auto w = windows.find(hwnd)) {
                n.delivered_on = std::this_thread::get_id();
                {
                    std::lock_guard<std::mutex> wg(w->m);
                    w->inbox.push_back(n);
                }
                w->cv.notify_all();
            }
            g.lock();
        }
    }
};

Delivery &delivery() {
    // A function's static is initialized once even when several threads arrive together, so a
    // single delivery thread starts, at the first accepted notification.
    static Delivery *d = [] {
        auto *p = new Delivery;
        std::thread([p] { p->run(); }).detach();
        return p;
    }();
    return *d;
}
}  // namespace

uint32_t mdmDriverNotify(uint16_t device_id, uint32_t hwnd, uint16_t msg_type, uint16_t user_parm, uint32_t value) {
    // This check lets the poster learn of a bad window at once; run looks the id up again because
    // the window may go while the notification is queued.
    if (hwnd == 0 || !windows.find(hwnd)) return MCIERR_INVALID_CALLBACK_HANDLE;
    Delivery &d = delivery();
    {
        std::lock_guard<std::mutex> g(d.m);
        d.queue.emplace_back(hwnd, PlatformNotification{device_id, msg_type, user_parm, value, {}});
    }
    d.cv.notify_one();
    return MCIERR_SUCCESS;
}

uint32_t platform_create_window(void) { return windows.add(std::make_shared<Window>()); }

void platform_destroy_window(uint32_t hwnd) {
    if (auto w = windows.remove(hwnd)) w->cv.notify_all();
}

bool platform_window_wait(uint32_t hwnd, PlatformNotification *out, int timeout_ms) {
    auto w = windows.find(hwnd);
    if (!w) return false;
    std::unique_lock<std::mutex> g(w->m);
    if (!w->cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&w] { return !w->inbox.empty(); })) return false;
    // With a null out the notification is still taken from the inbox and is lost.
    if (out) *out = w->inbox.front();
    w->inbox.pop_front();
    return true;
}
