// A driver library for the media layer's tests: it records every call of
// its entry and answers queries with fixed typed values.
#pragma once
#include <cstddef>
#include <cstdint>

struct StubCall {
    void *instance;
    uint16_t message;
    uint32_t flags;
    uint16_t user;
    unsigned char block[64];  // the parameter block as it came
    size_t block_size;
    char element[256];        // a named element (OPEN, LOAD)
    uintptr_t element_value;  // the element field as a number
    uint16_t device_id;       // OPEN: the driver-open record's fields
    uint16_t device_type;
    uint32_t window;
};

// Answers of the stub: STATUS item 2 gives 1234 (integer), 3 mode 3,
// 7 true, 10 time format 2, 14 false, 4 the unknown-item error, any other
// item ten times its number; GETDEVCAPS item 3 true, 1 false, 10 device
// type 8, 13 integer 0, 14 the 0xF000 type with 1, any other the error.
// OPEN of the element "missing.mid" fails with 5019; LOAD writes the
// handle 77 over the element field.  OPEN and PLAY with the notify flag
// post a completion notification on the caller's thread.
extern "C" size_t stub_call_count(void);
extern "C" bool stub_call(size_t index, StubCall *out);
extern "C" void stub_reset(void);
extern "C" void *stub_instance(void);
