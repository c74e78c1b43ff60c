// Checked handles: a handle is a 32-bit id that names one live object of
// one kind.  Ids come from one process-wide counter and are never reused,
// so a closed id, an id of another kind or a made-up number finds nothing
// instead of reaching freed or foreign memory.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// The next unused id (never 0); 0 once all 2^32 - 1 ids are spent.
uint32_t platform_new_handle_id();

template <class T>
class HandleTable {
public:
    // 0 when no id is left.
    uint32_t add(std::shared_ptr<T> object) {
        const uint32_t id = platform_new_handle_id();
        if (id == 0) return 0;
        std::lock_guard<std::mutex> g(lock_);
        live_.emplace(id, std::move(object));
        return id;
    }
    std::shared_ptr<T> find(uint32_t id) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = live_.find(id);
        return it == live_.end() ? nullptr : it->second;
    }
    // The object leaves the table; users still holding it keep it alive.
    std::shared_ptr<T> remove(uint32_t id) {
        std::lock_guard<std::mutex> g(lock_);
        auto it = live_.find(id);
        if (it == live_.end()) return nullptr;
        auto object = std::move(it->second);
        live_.erase(it);
        return object;
    }

private:
    std::mutex lock_;
    std::unordered_map<uint32_t, std::shared_ptr<T>> live_;
};
