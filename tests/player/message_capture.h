// Catches every message sent through ctl while a test runs, gives the
// loader an output device of a chosen rate, and starts from tone-bank slots
// that hold no instruments.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/message_log.h"
#include "streams/url_file.h"
#include "support/shared_tables.h"

namespace capture {

using Message = LoggedMessage;

inline std::vector<Message> &messages() { return message_log(); }

inline int (*&read_hook())(int32 *) {
    static int (*h)(int32 *) = nullptr;
    return h;
}
inline int capture_read(int32 *v) { return read_hook() ? read_hook()(v) : CMD_NONE; }

inline ControlMode &control_mode() {
    static ControlMode c = {"capture", 'z', 4, 0, 1, 0, nullptr, nullptr, nullptr, capture_read, logging_cmsg, nullptr};
    return c;
}

inline PlayMode &play_mode_at(int32 rate) {
    static PlayMode p{};
    p.rate = rate;
    p.encoding = ENC_16BIT | ENC_SIGNED;
    p.fd = -1;
    p.id_name = "test";
    return p;
}

// Slots may still point at instruments that another test owned and has
// released; forgetting them (without releasing) keeps free_instruments
// away from them.
inline void forget_slot_instruments() {
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank)
                for (auto &t : bank->tone) t.instrument = nullptr;
}

// Installs the capture and a 44100 Hz device; restores ctl on destruction.
struct Scope {
    ControlMode *saved_ctl = ctl;
    PlayMode *saved_pm = play_mode;
    Scope() {
        forget_slot_instruments();
        messages().clear();
        read_hook() = nullptr;
        ctl = &control_mode();
        url_add_module(&URL_module_file);
        play_mode = &play_mode_at(44100);
    }
    ~Scope() {
        ctl = saved_ctl;
        play_mode = saved_pm;
    }
};

inline int count(int type) {
    int n = 0;
    for (auto &m : messages()) n += m.type == type;
    return n;
}

inline bool has(const std::string &text) {
    for (auto &m : messages())
        if (m.text.find(text) != std::string::npos) return true;
    return false;
}

inline std::string errors_and_warnings() {
    std::string s;
    for (auto &m : messages())
        if (m.type == MSG_ERROR || m.type == MSG_WARNING || m.type == MSG_FATAL) s += m.text + "\n";
    return s;
}

}  // namespace capture
