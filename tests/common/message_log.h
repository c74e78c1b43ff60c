// Records every message the player sends through ctl, and answers the
// interface's read from commands a test queues, so tests can check what
// the player tells the user and drive it.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "support/shared_tables.h"

struct LoggedMessage {
    int type, level;
    std::string text;
};
using CapturedMessage = LoggedMessage;

inline std::vector<LoggedMessage> &message_log() {
    static std::vector<LoggedMessage> log;
    return log;
}
inline std::vector<LoggedMessage> &captured_messages() { return message_log(); }

inline std::deque<int> &queued_commands() {
    static std::deque<int> q;
    return q;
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
constexpr int (*capture_cmsg)(int, int, const char *, ...) = logging_cmsg;

inline int capture_read(int32 *) {
    if (queued_commands().empty()) return CMD_NONE;
    int c = queued_commands().front();
    queued_commands().pop_front();
    return c;
}

// Installs the recording interface for the life of the object.
struct MessageCapture {
    ControlMode mode;
    ControlMode *saved;
    MessageCapture() : mode(stderr_control_mode), saved(ctl) {
        mode.cmsg = logging_cmsg;
        mode.read = capture_read;
        mode.verbosity = LEVEL_DEBUG;
        mode.trace_playing = 0;
        ctl = &mode;
        message_log().clear();
        queued_commands().clear();
    }
    ~MessageCapture() { ctl = saved; }
    // The texts of the messages of a type (-1: all).
    std::vector<std::string> texts(int type = -1) const {
        std::vector<std::string> v;
        for (auto &m : message_log())
            if (type == -1 || m.type == type) v.push_back(m.text);
        return v;
    }
    // How many messages contain the text.
    int count(const std::string &part) const {
        int n = 0;
        for (const auto &m : message_log())
            if (m.text.find(part) != std::string::npos) n++;
        return n;
    }
};
