// The records and codes through which the subsystems reach one another:
// the output device (PlayMode), the interface (ControlMode), the WRD tracer
// (WrdtMode), display events, command codes and the tone-bank records that
// the configuration fills and the loaders read.  The player's lower layers
// see the front end only through these tables and the globals declared here.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Encoding flags of PlayMode.
enum {
    ENC_MONO = 0x01,
    ENC_SIGNED = 0x02,
    ENC_16BIT = 0x04,
    ENC_ULAW = 0x08,
    ENC_ALAW = 0x10,
    ENC_BYTESWAP = 0x20,
};

// Mode flags of PlayMode.
enum {
    MODE_PCM = 0x01,
    MODE_MIDI = 0x02,
    MODE_TIMING = 0x04,
    MODE_FRAGMENTS = 0x08,
};

// Requests of PlayMode::acntl; -1 answers "not supported".
enum {
    OUT_REQ_MIDI = 0,
    OUT_REQ_DISCARD = 2,
    OUT_REQ_FLUSH = 3,
    OUT_REQ_QUEUE_SIZE = 4,
    OUT_REQ_RATE = 6,
    OUT_REQ_PLAYED = 7,
    OUT_REQ_PLAY_START = 8,
    OUT_REQ_PLAY_END = 9,
    OUT_REQ_FILLABLE = 10,
    OUT_REQ_FILLED = 11,
    OUT_REQ_FINISH = 12,
};

// Command codes of ControlMode::read and of the playback functions.
enum {
    CMD_ERROR = -1,
    CMD_NONE = 0,
    CMD_QUIT = 1,
    CMD_NEXT = 2,
    CMD_PREV = 3,
    CMD_FORWARD = 4,
    CMD_BACK = 5,
    CMD_JUMP = 6,
    CMD_PAUSE_TOGGLE = 7,
    CMD_RESTART = 8,
    CMD_PREV_FILE = 11,
    CMD_VOLUME = 12,
    CMD_LOAD_FILE = 13,
    CMD_SONG_END = 14,
    CMD_KEY_UP = 15,
    CMD_KEY_DOWN = 16,
    CMD_TEMPO_UP = 17,
    CMD_TEMPO_DOWN = 18,
    CMD_VOICES_MORE = 19,
    CMD_VOICES_FEWER = 20,
    CMD_DRUM_TOGGLE = 21,
    CMD_RELOAD = 22,
    CMD_RESYNC = 26,
    CMD_RATE = 28,
    CMD_OUTPUT_CHANGED = 29,
    CMD_STOP = 30,
};

// Message types and levels of cmsg.
enum {
    MSG_INFO = 0,
    MSG_WARNING = 1,
    MSG_ERROR = 2,
    MSG_FATAL = 3,
    MSG_TEXT = 8,
};
enum {
    LEVEL_NORMAL = 0,
    LEVEL_VERBOSE = 1,
    LEVEL_PROGRESS = 2,
    LEVEL_DETAIL = 3,
    LEVEL_DEBUG = 4,
};

// Display event kinds of ControlEvent.
enum {
    EV_FILE_NAME = 0,
    EV_LOAD_DONE = 1,
    EV_TOTAL_TIME = 2,
    EV_PLAY_END = 3,
    EV_TEMPO = 4,
    EV_NOTE_STEP = 5,
    EV_CURRENT_TIME = 6,
    EV_NOTE = 7,
    EV_MASTER_VOLUME = 8,
    EV_PROGRAM = 9,
    EV_VOLUME = 10,
    EV_EXPRESSION = 11,
    EV_PANNING = 12,
    EV_SUSTAIN = 13,
    EV_PITCH_BEND = 14,
    EV_MODULATION = 15,
    EV_CHORUS = 16,
    EV_REVERB = 17,
    EV_LYRIC = 18,
    EV_REFRESH = 19,
    EV_RESET = 20,
    EV_PAUSE = 22,
    EV_GSLCD = 23,
    EV_MAX_VOICES = 24,
};

// List flags of ControlMode.
enum {
    CTLF_LIST_LOOP = 0x01,
    CTLF_LIST_RANDOM = 0x02,
    CTLF_LIST_SORT = 0x04,
};

// One display event.  A value that carries a pointer (a file name, an
// instrument name) is held as intptr_t so it survives 64-bit addresses.
struct ControlEvent {
    int32 type;
    intptr_t v1, v2, v3, v4;
};

// An output device.
struct PlayMode {
    int32 rate, encoding, flag;
    int fd;  // -1 when none
    int32 extra_param[5];
    const char *id_name;
    char id_character;
    const char *name;  // output name (file, device)
    int (*open_output)(void);
    void (*close_output)(void);
    int (*output_data)(char *buf, int32 bytes);
    int (*acntl)(int request, void *arg);
};

// A user interface.
struct ControlMode {
    const char *id_name;
    char id_character;
    int verbosity, trace_playing, opened;
    int32 flags;  // CTLF_*
    int (*open)(int using_stdin, int using_stdout);
    void (*close)(void);
    int (*pass_playing_list)(int number_of_files, char *list_of_files[]);
    int (*read)(int32 *valp);
    int (*cmsg)(int type, int verbosity_level, const char *fmt, ...);
    void (*event)(ControlEvent *ev);
};

// A WRD tracer.
struct WrdtMode {
    const char *id_name;
    char id_character;
    int opened;
    int (*open)(char *wrdt_opts);
    void (*apply)(int cmd, int argc, int32 *args);
    void (*sherry)(int32 v1, int32 v2);  // a packet's two values, the second first
    void (*update_events)(void);
    int (*song_loaded)(int wrd_mode);  // may be NULL; -1 refuses the events
    void (*end)(void);
    void (*close)(void);
};

// Tone banks.
struct Instrument;
struct AltAssign;

// Marks a ToneSlot's instrument pointer may hold besides a real instrument.
#define INSTRUMENT_PENDING (reinterpret_cast<Instrument *>(static_cast<intptr_t>(-1)))
#define INSTRUMENT_FAILED (reinterpret_cast<Instrument *>(static_cast<intptr_t>(-2)))
inline bool is_real_instrument(const Instrument *ip) {
    return ip != nullptr && ip != INSTRUMENT_PENDING && ip != INSTRUMENT_FAILED;
}

enum {
    INSTRUMENT_GUS = 0,
    INSTRUMENT_SOUNDFONT = 1,
    INSTRUMENT_MODULE = 2,
};

// Instrument map ids, in the order of the configuration's map names.
enum {
    INST_NO_MAP = 0,
    SC_55_TONE_MAP = 1,
    SC_55_DRUM_MAP = 2,
    SC_88_TONE_MAP = 3,
    SC_88_DRUM_MAP = 4,
    SC_88PRO_TONE_MAP = 5,
    SC_88PRO_DRUM_MAP = 6,
    XG_NORMAL_MAP = 7,
    XG_SFX64_MAP = 8,
    XG_SFX126_MAP = 9,
    XG_DRUM_MAP = 10,
    NUM_INST_MAP = 11,
};

// One program of a bank, as the configuration fills it.
struct ToneSlot {
    char *name;     // patch file, or a font slot's SoundFont file; NULL: none
    char *comment;  // display name
    Instrument *instrument;
    int8 note, pan, strip_loop, strip_envelope, strip_tail;
    int8 timeout;
    int8 sf_preset;
    uint8 sf_bank;
    int8 sf_flag;
    int16 amp;
};

struct ToneBank {
    ToneSlot tone[128];
    AltAssign *alt;
};

// The tables every subsystem shares; defined in shared_globals.cpp.
extern PlayMode *play_mode;
extern ControlMode *ctl;
extern WrdtMode *wrdt;
extern volatile int intr;  // interrupt count, written by the signal handler

extern ToneBank *tonebank[128];
extern ToneBank *drumset[128];

// Text code the user asked for ("AUTO": from LANG).
extern const char *output_text_code;

// Messages while no interface is open (and the record ctl starts as).
extern ControlMode stderr_control_mode;
