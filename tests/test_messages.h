// A ControlMode for tests: records every message it is given and answers
// read() from a list of commands the test queues.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "support/shared_tables.h"

struct CapturedMessage {
    int type, level;
    std::string text;
};

inline std::vector<CapturedMessage> &captured_messages() {
    static std::vector<CapturedMessage> m;
    return m;
}
inline std::deque<int> &queued_commands() {
    static std::deque<int> q;
    return q;
}

inline int capture_cmsg(int type, int level, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    captured_messages().push_back({type, level, buf});
    return 0;
}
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
        mode.cmsg = capture_cmsg;
        mode.read = capture_read;
        mode.verbosity = LEVEL_DEBUG;
        mode.trace_playing = 0;
        ctl = &mode;
        captured_messages().clear();
        queued_commands().clear();
    }
    ~MessageCapture() { ctl = saved; }
    // How many messages contain the text.
    int count(const std::string &part) const {
        int n = 0;
        for (const auto &m : captured_messages())
            if (m.text.find(part) != std::string::npos) n++;
        return n;
    }
};
