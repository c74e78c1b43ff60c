// The decoder fuzz targets' input callback: hands out the fuzzer's bytes
// in the pieces the decoder asks for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Input {
    const uint8_t *p;
    size_t left;
};

inline long read_input(char *buf, long size, void *v) {
    auto *in = static_cast<Input *>(v);
    size_t n = static_cast<size_t>(size) < in->left ? static_cast<size_t>(size) : in->left;
    memcpy(buf, in->p, n);
    in->p += n;
    in->left -= n;
    return static_cast<long>(n);
}
