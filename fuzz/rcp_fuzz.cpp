// Feeds arbitrary bytes to the song-reading driver as "fuzz.rcp": the Recomposer reader, chosen by its first bytes,
// and the grooming pass behind it.  Any crash, hang, leak or out-of-bounds
// read is a fault.
#include "song_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    song_fuzz::read_song(data, size, "fuzz.rcp");
    return 0;
}
