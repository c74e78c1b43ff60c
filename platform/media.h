// Media-control services: the amp-mixer device with its direct audio
// interface (buffers written in order, a completion callback on the mixer's
// own thread), and the error texts.  The mixer plays into a sink: "null"
// (timing only), "file:PATH" (the bytes played) or a sound device.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef uint32_t ULONG;

enum : uint16_t {
    MCI_OPEN = 1,
    MCI_CLOSE = 2,
    MCI_PLAY = 4,
    MCI_STOP = 6,
    MCI_PAUSE = 7,
    MCI_STATUS = 10,
    MCI_SET = 12,
    MCI_RESUME = 29,
    MCI_BUFFER = 62,
    MCI_MIXSETUP = 63,
};

constexpr ULONG MCI_WAIT = 0x2;
constexpr ULONG MCI_OPEN_TYPE_ID = 0x1000;
constexpr ULONG MCI_MIXSETUP_INIT = 0x10000;
constexpr ULONG MCI_ALLOCATE_MEMORY = 0x40000;
constexpr ULONG MCI_DEALLOCATE_MEMORY = 0x80000;

constexpr ULONG MCI_DEVTYPE_WAVEFORM_AUDIO = 7;
constexpr ULONG MCI_DEVTYPE_AUDIO_AMPMIX = 9;
constexpr ULONG MCI_WAVE_FORMAT_PCM = 1;
constexpr ULONG MCI_PLAY_MODE = 4;

constexpr ULONG MIX_WRITE_COMPLETE = 0x2;
constexpr ULONG MIX_STREAM_ERROR = 0x80;
constexpr ULONG ERROR_DEVICE_UNDERRUN = 5627;

// Result codes (low word of a result).
constexpr ULONG MCIERR_SUCCESS = 0;
constexpr ULONG MCIERR_INVALID_DEVICE_ID = 5001;
constexpr ULONG MCIERR_UNRECOGNIZED_COMMAND = 5006;
constexpr ULONG MCIERR_OUT_OF_MEMORY = 5008;
constexpr ULONG MCIERR_DEVICE_OPEN = 5009;
constexpr ULONG MCIERR_MISSING_PARAMETER = 5012;
constexpr ULONG MCIERR_INVALID_BUFFER = 5023;
constexpr ULONG MCIERR_HARDWARE = 5048;
constexpr ULONG MCIERR_DEVICE_NOT_READY = 5054;

struct MCI_MIX_BUFFER {
    ULONG ulStructLength;
    void *pBuffer;
    ULONG ulBufferLength;
    ULONG ulFlags;
    uintptr_t ulUserParm;
    ULONG ulTime;
    ULONG ulReserved1, ulReserved2;
};

typedef int32_t (*MixerEvent)(ULONG status, MCI_MIX_BUFFER *buffer, ULONG flags);
typedef int32_t (*MixerProc)(uintptr_t mix_handle, MCI_MIX_BUFFER *buffers, ULONG count);

struct MCI_AMP_OPEN_PARMS {
    uintptr_t hwndCallback;
    uint16_t usDeviceID;             // returned
    uintptr_t pszDeviceType;         // the type id MCI_DEVTYPE_AUDIO_AMPMIX
    const char *pszElementName;      // the sink; NULL or "": the default sound device
};

struct MCI_MIXSETUP_PARMS {
    uintptr_t hwndCallback;
    ULONG ulBitsPerSample;
    ULONG ulFormatTag;
    ULONG ulSamplesPerSec;
    ULONG ulChannels;
    ULONG ulFormatMode;
    ULONG ulDeviceType;
    uintptr_t ulMixHandle;  // returned
    MixerProc pmixWrite;    // returned
    MixerEvent pmixEvent;
};

struct MCI_BUFFER_PARMS {
    uintptr_t hwndCallback;
    ULONG ulStructure;
    ULONG ulNumBuffers;
    ULONG ulBufferSize;
    MCI_MIX_BUFFER *pBufList;
};

struct MCI_STATUS_PARMS {
    uintptr_t hwndCallback;
    ULONG ulReturn;
    ULONG ulItem;
};
constexpr ULONG MCI_STATUS_ITEM = 0x100;
constexpr ULONG MCI_STATUS_MODE = 8;
constexpr ULONG MCI_MODE_PLAY = 526, MCI_MODE_PAUSE = 527, MCI_MODE_STOP = 525;

ULONG mciSendCommand(uint16_t device_id, uint16_t message, ULONG flags, void *params, uint16_t user_parm);
ULONG mciGetErrorString(ULONG error, char *buffer, uint16_t length);

// Settings of the layer.  The clock factor divides every playing time, so
// tests can play faster than real time (1 = real time).
void platform_set_clock_factor(double factor);

// What the mixer recorded of each buffer it played (for tests): when it
// was written, when its playing began and ended, when it was released,
// and whether the callback ran on the mixer's thread.
struct MixerRecord {
    double written, start, end, released;
    ULONG bytes;
    bool on_mixer_thread;
};
std::vector<MixerRecord> platform_mixer_records(void);
int platform_mixer_underruns(void);
