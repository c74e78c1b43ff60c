// The one id counter behind every checked handle of the layer.
#include "platform/handle_table.h"

#include <atomic>

namespace {
std::atomic<uint32_t> last_id{0};
}

uint32_t platform_new_handle_id() {
    uint32_t id = last_id.load();
    do {
        if (id == UINT32_MAX) return 0;
    } while (!last_id.compare_exchange_weak(id, id + 1));
    return id + 1;
}
