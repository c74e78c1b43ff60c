// Fuzzes the driver library's SMF reader and grooming on bytes in memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib_fuzz_host.h"
#include "mcidriver/lib_midi_reader.h"

namespace {
// Wraps the input bytes in a MidiSource whose callback copies from memory, has the library parse
// them into an event array, and aborts if a returned array does not end in LME_EOT.
struct Memory {
    const uint8_t *data;
    size_t size, pos;
};
int32_t memory_read(void *c, char *buf, int32_t n) {
    auto *m = static_cast<Memory *>(c);
    // Capping at the bytes left keeps pos from passing size, so the subtraction cannot wrap.
    size_t k = std::min(static_cast<size_t>(n), m->size - m->pos);
    memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return static_cast<int32_t>(k);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool init = false;
    if (!init) {
        install_quiet_library_records();
        init = true;
    }
    Memory m{data, size, 0};
    MidiSource src{&m, memory_read};
    int32_t count = 0, samples = 0;
    MidiEvent *ev = read_midi_source(src, &count, &samples);
    if (ev) {
        if (count < 1 || ev[count - 1].type != LME_EOT) abort();
        free(ev);
    }
    return 0;
}
