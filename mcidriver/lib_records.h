// The driver library's own output and interface records, of the older
// layout its engine was written for (flush and purge in place of the
// player's acntl, one display operation per kind of change in place of its
// event).  The engine reaches its output and the driver only through them.
#pragma once
#include <cstdint>

// Encoding flags of the library (the player's A-law and byte-swap bits differ).
constexpr int32_t LPE_MONO = 0x01;
constexpr int32_t LPE_SIGNED = 0x02;
constexpr int32_t LPE_16BIT = 0x04;
constexpr int32_t LPE_ULAW = 0x08;
constexpr int32_t LPE_BYTESWAP = 0x10;

struct PlayMode {
    int32_t rate;
    int32_t encoding;
    int32_t fd;
    int32_t extra_param[5];
    const char *id_name;
    char id_character;
    const char *name;
    int32_t (*open_output)();
    void (*close_output)();
    void (*output_data)(int32_t *buf, int32_t count);
    void (*flush_output)();
    void (*purge_output)();
};

struct Voice;

struct ControlMode {
    const char *id_name;
    char id_character;
    int32_t verbosity;
    int32_t trace_playing;
    int32_t opened;
    int32_t (*open)(int32_t using_stdin, int32_t using_stdout);
    void (*pass_playing_list)(int32_t number_of_files, char *list_of_files[]);
    void (*close)();
    int32_t (*read)(int32_t *valp);
    int32_t (*cmsg)(int32_t type, int32_t verbosity_level, const char *fmt, ...)
        __attribute__((format(printf, 3, 4)));
    void (*refresh)();
    void (*reset)();
    void (*file_name)(const char *name);
    void (*total_time)(int32_t tt);
    void (*current_time)(int32_t ct);
    void (*note)(Voice *v);
    void (*master_volume)(int32_t mv);
    void (*program)(int32_t channel, int32_t val);
    void (*volume)(int32_t channel, int32_t val);
    void (*expression)(int32_t channel, int32_t val);
    void (*panning)(int32_t channel, int32_t val);
    void (*sustain)(int32_t channel, int32_t val);
    void (*pitch_bend)(int32_t channel, int32_t val);
};

// Message types and levels of cmsg.
constexpr int32_t LCMSG_INFO = 0;
constexpr int32_t LCMSG_WARNING = 1;
constexpr int32_t LCMSG_ERROR = 2;
constexpr int32_t LCMSG_FATAL = 3;
constexpr int32_t LCMSG_TEXT = 8;
constexpr int32_t LVERB_NORMAL = 0;
constexpr int32_t LVERB_VERBOSE = 1;
constexpr int32_t LVERB_NOISY = 2;
constexpr int32_t LVERB_DEBUG = 3;
constexpr int32_t LVERB_DEBUG_SILLY = 4;

// Command codes the engine returns and the interface's read gives.
constexpr int32_t LCMD_NONE = 0;
constexpr int32_t LCMD_QUIT = 1;
constexpr int32_t LCMD_NEXT = 2;
constexpr int32_t LCMD_PREV = 3;
constexpr int32_t LCMD_FORWARD = 4;
constexpr int32_t LCMD_BACK = 5;
constexpr int32_t LCMD_JUMP = 6;
constexpr int32_t LCMD_TOGGLE_PAUSE = 7;
constexpr int32_t LCMD_RESTART = 8;
constexpr int32_t LCMD_PAUSE = 9;
constexpr int32_t LCMD_CONTINUE = 10;
constexpr int32_t LCMD_REALLY_PREVIOUS = 11;
constexpr int32_t LCMD_CHANGE_VOLUME = 12;
constexpr int32_t LCMD_LOAD_FILE = 13;
constexpr int32_t LCMD_SONG_END = 14;

// The lists hold the instances that are built: the DART output and the
// MCI interface, which the driver fills in.
extern PlayMode dart_play_mode;
extern ControlMode mcd_control_mode;
extern PlayMode *play_mode_list[];
extern ControlMode *ctl_list[];
extern PlayMode *play_mode;
extern ControlMode *ctl;
