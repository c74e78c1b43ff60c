// Wider vector code is compiled per function and chosen when the program
// runs, so the program still runs on every x86-64 processor (SSE2 is the
// baseline there).  Keeps no state: the processor's answer comes from the
// compiler's runtime.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define LARKSPIN_AVX2_KERNELS 1
#define LARKSPIN_AVX2 __attribute__((target("avx2")))
#include <immintrin.h>
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif
