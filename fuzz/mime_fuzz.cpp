// Fuzz target for the mail reader of the archive layer: the input is a mail
// file; every member found must open and read to its end.
#include "fuzz/archive_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return run_archive_reader(data, size, next_mime_entry);
}
