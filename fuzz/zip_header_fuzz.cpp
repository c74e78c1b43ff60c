// Fuzz target for the zip header reader of the archive layer.
#include "fuzz/archive_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return run_archive_reader(data, size, next_zip_entry);
}
