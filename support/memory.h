// Memory functions that end the program when memory runs out, and the one
// exit path used on fatal errors.
#pragma once
#include <cstddef>

// Requests above this size from safe_malloc/safe_realloc are taken as a bug.
constexpr size_t SAFE_MALLOC_LIMIT = 4194304;

void *safe_malloc(size_t count);
void *safe_large_malloc(size_t count);
void *safe_realloc(void *ptr, size_t count);
char *safe_strdup(const char *s);

// Makes a failing operator new (also inside a standard container) end the
// program as the functions above do: the message, then safe_exit(10).
void set_out_of_memory_handler(void);

// Discards and closes the output device, closes the interface and the WRD
// tracer, then ends the process with the status.
[[noreturn]] void safe_exit(int status);

// Set by an output device that is open without a descriptor (the audio
// device), so the exit path stops and closes it too.
extern void (*safe_exit_close_device)(void);
