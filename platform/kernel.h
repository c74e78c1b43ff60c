// Kernel services the audio output and the driver library use: event and
// mutex semaphores, thread priority, thread and process information.
#pragma once
#include <cstdint>

typedef uint32_t APIRET;
// Semaphore handles are checked 32-bit ids: a closed, foreign or made-up
// one gives ERROR_INVALID_HANDLE; ids are never reused.
typedef uint32_t HEV;
typedef uint32_t HMTX;
typedef uint32_t TID;

constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_TOO_MANY_SEMAPHORES = 100;
constexpr APIRET ERROR_NOT_OWNER = 288;
constexpr APIRET ERROR_TIMEOUT = 640;
constexpr int32_t SEM_INDEFINITE_WAIT = -1;

constexpr uint32_t PRTYS_THREAD = 2;
constexpr uint32_t PRTYC_NOCHANGE = 0;

APIRET DosCreateEventSem(const char *name, HEV *phev, uint32_t attr, uint32_t posted);
// Waiters still blocked on a closed semaphore wake with ERROR_INVALID_HANDLE.
APIRET DosCloseEventSem(HEV hev);
// Clears the semaphore; *count receives the posts since the last reset.
APIRET DosResetEventSem(HEV hev, uint32_t *count);
APIRET DosPostEventSem(HEV hev);
// timeout_ms -1: no limit; ERROR_TIMEOUT when it runs out.
APIRET DosWaitEventSem(HEV hev, int32_t timeout_ms);
APIRET DosQueryEventSem(HEV hev, uint32_t *count);

APIRET DosCreateMutexSem(const char *name, HMTX *phmtx, uint32_t attr, uint32_t owned);
APIRET DosCloseMutexSem(HMTX hmtx);
APIRET DosRequestMutexSem(HMTX hmtx, int32_t timeout_ms);
APIRET DosReleaseMutexSem(HMTX hmtx);

struct TIB2 {
    TID tib2_ultid;
};
struct TIB {
    TIB2 *tib_ptib2;
};
struct PIB {
    uint32_t pib_ulpid;
};
// Information of the calling thread and process.
APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib);

// Best effort: a change the system refuses is not made, and neither is the
// change that would undo it; the delta is recorded all the same.
APIRET DosSetPriority(uint32_t scope, uint32_t cls, int32_t delta, TID tid);
// The sum of the deltas asked for a thread so far (for tests).
int32_t platform_priority_delta(TID tid);
