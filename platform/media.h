// Media-control services: the amp-mixer device with its direct audio
// interface (buffers written in order, a completion callback on the mixer's
// own thread), sequencer devices served by the driver library, command
// strings and the error texts.  The mixer plays into a sink: "null"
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
    MCI_SEEK = 5,
    MCI_STOP = 6,
    MCI_PAUSE = 7,
    MCI_GETDEVCAPS = 9,
    MCI_STATUS = 10,
    MCI_SET = 12,
    MCI_SET_CUEPOINT = 19,
    MCI_SET_POSITION_ADVISE = 20,
    MCI_LOAD = 22,
    MCI_RESUME = 29,
    MCI_BUFFER = 62,
    MCI_MIXSETUP = 63,
};

// Flags common to every message.
constexpr ULONG MCI_NOTIFY = 0x1;
constexpr ULONG MCI_WAIT = 0x2;
// Flags per message.
constexpr ULONG MCI_FROM = 0x4;
constexpr ULONG MCI_TO = 0x8;
constexpr ULONG MCI_OPEN_ELEMENT = 0x100;
constexpr ULONG MCI_OPEN_TYPE_ID = 0x1000;
constexpr ULONG MCI_OPEN_MMIO = 0x4000;  // the element field holds an HMMIO
constexpr ULONG MCI_SEEK_TO_START = 0x100;
constexpr ULONG MCI_SEEK_TO_END = 0x200;
constexpr ULONG MCI_STATUS_ITEM = 0x100;
constexpr ULONG MCI_GETDEVCAPS_MESSAGE = 0x100;
constexpr ULONG MCI_GETDEVCAPS_ITEM = 0x200;
constexpr ULONG MCI_SET_AUDIO = 0x1000;
constexpr ULONG MCI_SET_TIME_FORMAT = 0x10000;
constexpr ULONG MCI_SET_CUEPOINT_ON = 0x100;
constexpr ULONG MCI_SET_CUEPOINT_OFF = 0x200;
constexpr ULONG MCI_SET_POSITION_ADVISE_ON = 0x100;
constexpr ULONG MCI_SET_POSITION_ADVISE_OFF = 0x200;
constexpr ULONG MCI_MIXSETUP_INIT = 0x10000;
constexpr ULONG MCI_ALLOCATE_MEMORY = 0x40000;
constexpr ULONG MCI_DEALLOCATE_MEMORY = 0x80000;

constexpr ULONG MCI_DEVTYPE_WAVEFORM_AUDIO = 7;
constexpr ULONG MCI_DEVTYPE_SEQUENCER = 8;
constexpr ULONG MCI_DEVTYPE_AUDIO_AMPMIX = 9;
constexpr ULONG MCI_WAVE_FORMAT_PCM = 1;
constexpr ULONG MCI_PLAY_MODE = 4;

constexpr ULONG MCI_FORMAT_MILLISECONDS = 1;
constexpr ULONG MCI_FORMAT_MMTIME = 2;

// The high word of a query's result: how to read its return field.
constexpr ULONG MCI_INTEGER_RETURNED = 0x1000;
constexpr ULONG MCI_TRUE_FALSE_RETURN = 0x5000;
constexpr ULONG MCI_DEVICENAME_RETURN = 0x7000;
constexpr ULONG MCI_TIME_FORMAT_RETURN = 0x8000;
constexpr ULONG MCI_MODE_RETURN = 0xA000;
constexpr ULONG MCI_PREROLL_RETURN = 0xF000;

// The event callback gets MIX_WRITE_COMPLETE for a buffer that played,
// MIX_STREAM_ERROR with ERROR_DEVICE_UNDERRUN (and no buffer) when the
// queue ran dry, and MIX_STREAM_ERROR with MCIERR_AUDIO_WRITE_FAILED for a
// buffer the sink refused: that buffer is released unplayed, and from then
// until a STOP the write entry refuses buffers with the same code.
constexpr ULONG MIX_WRITE_COMPLETE = 0x2;
constexpr ULONG MIX_STREAM_ERROR = 0x80;
constexpr ULONG ERROR_DEVICE_UNDERRUN = 5627;

// Result codes (low word of a result); mciGetErrorString has a text for each.
constexpr ULONG MCIERR_SUCCESS = 0;
constexpr ULONG MCIERR_INVALID_DEVICE_ID = 5001;
constexpr ULONG MCIERR_UNRECOGNIZED_KEYWORD = 5003;
constexpr ULONG MCIERR_UNRECOGNIZED_COMMAND = 5005;
constexpr ULONG MCIERR_HARDWARE = 5006;
constexpr ULONG MCIERR_INVALID_DEVICE_NAME = 5007;
constexpr ULONG MCIERR_OUT_OF_MEMORY = 5008;
constexpr ULONG MCIERR_DEVICE_OPEN = 5009;
constexpr ULONG MCIERR_CANNOT_LOAD_DRIVER = 5010;
constexpr ULONG MCIERR_MISSING_COMMAND_STRING = 5011;
constexpr ULONG MCIERR_MISSING_STRING_ARGUMENT = 5013;
constexpr ULONG MCIERR_BAD_INTEGER = 5014;
constexpr ULONG MCIERR_MISSING_DEVICE_NAME = 5015;
constexpr ULONG MCIERR_MISSING_PARAMETER = 5017;
constexpr ULONG MCIERR_FILE_NOT_FOUND = 5019;
constexpr ULONG MCIERR_DEVICE_NOT_READY = 5020;
constexpr ULONG MCIERR_INVALID_BUFFER = 5023;
constexpr ULONG MCIERR_DUPLICATE_ALIAS = 5033;
constexpr ULONG MCIERR_INVALID_CALLBACK_HANDLE = 5034;
constexpr ULONG MCIERR_INVALID_ITEM_FLAG = 5065;
constexpr ULONG MCIERR_UNSUPPORTED_FLAG = 5066;
constexpr ULONG MCIERR_INVALID_CUEPOINT = 5075;
constexpr ULONG MCIERR_CUEPOINT_NOT_FOUND = 5076;
constexpr ULONG MCIERR_CUEPOINT_LIMIT_REACHED = 5077;
constexpr ULONG MCIERR_TRANSLATED_DATA = 5133;
// Refusals of the sequencer driver.
constexpr ULONG MCIERR_QUEUE_FULL = 5134;
constexpr ULONG MCIERR_INVALID_TIME_FORMAT = 5135;
// The amp-mixer's sink refused a buffer (a full disk, a lost sound device).
constexpr ULONG MCIERR_AUDIO_WRITE_FAILED = 5136;

// Parameter blocks.  Each starts with the window that notifications go to;
// drivers copy a block by its size.  Window handles are 32-bit ids.
struct MCI_GENERIC_PARMS {
    ULONG hwndCallback;
};

// OPEN: the device type is a type id (MCI_OPEN_TYPE_ID, low word) or a
// name ("sequencer", "ampmix").  For the amp-mixer the element names the
// sink (NULL or "": the default sound device); for a sequencer it names the
// file (MCI_OPEN_ELEMENT) or carries an HMMIO (MCI_OPEN_MMIO).
struct MCI_OPEN_PARMS {
    ULONG hwndCallback;
    uint16_t usDeviceID;  // returned
    uint16_t usReserved0;
    uintptr_t pszDeviceType;
    const char *pszElementName;
};
typedef MCI_OPEN_PARMS MCI_AMP_OPEN_PARMS;

struct MCI_PLAY_PARMS {
    ULONG hwndCallback;
    ULONG ulFrom;
    ULONG ulTo;
};

struct MCI_SEEK_PARMS {
    ULONG hwndCallback;
    ULONG ulTo;
};

struct MCI_STATUS_PARMS {
    ULONG hwndCallback;
    ULONG ulReturn;
    ULONG ulItem;
    ULONG ulValue;
};
// The items of STATUS that the amp-mixer is asked, numbered as the
// sequencer's: it answers its mode and holds neither a volume nor a monitor
// setting.
constexpr ULONG MCI_STATUS_MODE = 3, MCI_STATUS_VOLUME = 8, MCI_STATUS_MONITOR = 13;
constexpr ULONG MCI_MODE_PLAY = 526, MCI_MODE_PAUSE = 527, MCI_MODE_STOP = 525;

struct MCI_SET_PARMS {
    ULONG hwndCallback;
    ULONG ulTimeFormat;
    ULONG ulSpeedFormat;
    ULONG ulAudio;
    ULONG ulLevel;
    ULONG ulOver;
    ULONG ulItem;
    ULONG ulValue;
};

struct MCI_GETDEVCAPS_PARMS {
    ULONG hwndCallback;
    ULONG ulReturn;
    ULONG ulItem;
    uint16_t usMessage;
    uint16_t usReserved0;
};

struct MCI_CUEPOINT_PARMS {
    ULONG hwndCallback;
    ULONG ulCuepoint;
    uint16_t usUserParm;
    uint16_t usReserved0;
};

struct MCI_POSITION_PARMS {
    ULONG hwndCallback;
    ULONG ulUnits;
    uint16_t usUserParm;
    uint16_t usReserved0;
};

// LOAD: the element names a file (MCI_OPEN_ELEMENT; the driver writes the
// HMMIO it opened over it) or carries an HMMIO.
struct MCI_LOAD_PARMS {
    ULONG hwndCallback;
    const char *pszElementName;
};

// The record a sequencer driver gets with OPEN.  The layer fills the
// device id, the window and the element; the driver fills its instance and
// the resource units it needs.
struct MMDRV_OPEN_PARMS {
    ULONG hwndCallback;
    uint16_t usDeviceID;
    uint16_t usDeviceType;
    uint16_t usDeviceOrd;
    uint16_t usReserved0;
    void *pInstance;                 // returned
    ULONG ulResourceUnitsRequired;   // returned
    const char *pszElementName;      // or an HMMIO with MCI_OPEN_MMIO
};

// The one export of a driver library.
typedef ULONG (*MciDriverEntry)(void *instance, uint16_t message, ULONG flags, void *params, uint16_t user);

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

struct MCI_MIXSETUP_PARMS {
    ULONG hwndCallback;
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
    ULONG hwndCallback;
    ULONG ulStructure;
    ULONG ulNumBuffers;
    ULONG ulBufferSize;
    MCI_MIX_BUFFER *pBufList;
};

// Routes by device: OPEN by the block's device type (the amp-mixer, or a
// sequencer served by the driver library), every other message by id.
ULONG mciSendCommand(uint16_t device_id, uint16_t message, ULONG flags, void *params, uint16_t user_parm);
// The text of a result's low word, cut to length (with its NUL).
ULONG mciGetErrorString(ULONG error, char *buffer, uint16_t length);
// A command string (grammar in the README); the reply text goes to reply,
// cut to length; with no reply the buffer is left as it was.  Returns the
// low word of the result.
ULONG mciSendString(const char *command, char *reply, uint16_t length, ULONG hwnd_callback, uint16_t user_parm);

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
