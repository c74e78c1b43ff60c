// Reaching the recording driver library from the tests: the layer is told
// to load it, and the tests read its records through the same library.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "stub_driver/stub_driver.h"

struct StubDriver {
    size_t (*count)(void);
    bool (*call)(size_t, StubCall *);
    void (*reset)(void);
    void *(*instance)(void);

    std::vector<StubCall> calls() const {
        std::vector<StubCall> v(count());
        for (size_t i = 0; i < v.size(); i++) call(i, &v[i]);
        return v;
    }
    StubCall last() const {
        StubCall c{};
        const size_t n = count();
        EXPECT_GT(n, 0u);
        if (n) call(n - 1, &c);
        return c;
    }
};

// Call before the first sequencer command of a test.
inline const StubDriver &stub_driver() {
    static const StubDriver s = [] {
        setenv("LARKSPIN_MCI_DRIVER", LARKSPIN_STUB_DRIVER, 1);
        void *lib = dlopen(LARKSPIN_STUB_DRIVER, RTLD_NOW);
        if (!lib) ADD_FAILURE() << dlerror();
        StubDriver d{};
        if (!lib) return d;
        d.count = reinterpret_cast<size_t (*)(void)>(dlsym(lib, "stub_call_count"));
        d.call = reinterpret_cast<bool (*)(size_t, StubCall *)>(dlsym(lib, "stub_call"));
        d.reset = reinterpret_cast<void (*)(void)>(dlsym(lib, "stub_reset"));
        d.instance = reinterpret_cast<void *(*)(void)>(dlsym(lib, "stub_instance"));
        return d;
    }();
    return s;
}

template <class T>
T block_of(const StubCall &c) {
    T b{};
    EXPECT_EQ(c.block_size, sizeof(T));
    memcpy(&b, c.block, sizeof(T));
    return b;
}

// Every block starts with the window that notifications go to.
inline uint32_t window_of(const StubCall &c) {
    uint32_t w = 0;
    memcpy(&w, c.block, sizeof w);
    return w;
}
