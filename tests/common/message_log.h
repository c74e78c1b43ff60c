// Replaces the interface's cmsg with one that records every message, for
// tests that check what the player tells the user.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "support/shared_tables.h"

struct LoggedMessage {
    int type, level;
    std::string text;
};

inline std::vector<LoggedMessage> &message_log() {
    static std::vector<LoggedMessage> log;
    return log;
}

inline int logging_cmsg(int type, int level, const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    message_log().push_back({type, level, buf});
    return 0;
}

// Installs the recorder for the lifetime of the object.
struct MessageCapture {
    ControlMode mode;
    ControlMode *saved;
    MessageCapture() : mode(*ctl), saved(ctl) {
        mode.cmsg = logging_cmsg;
        ctl = &mode;
        message_log().clear();
    }
    ~MessageCapture() { ctl = saved; }
    std::vector<std::string> texts(int type = -1) const {
        std::vector<std::string> v;
        for (auto &m : message_log())
            if (type == -1 || m.type == type) v.push_back(m.text);
        return v;
    }
};
