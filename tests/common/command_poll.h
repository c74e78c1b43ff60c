// The user-command poll that tests of the layers below the engine register:
// the interface's read alone, without the engine's handling of the command.
#pragma once
#include "player/common/hooks.h"
#include "support/shared_tables.h"

inline int read_interface_command() {
    int32 val = 0;
    return ctl->read ? ctl->read(&val) : CMD_NONE;
}

// Registers it for the life of a test.
struct CommandPollScope {
    CommandPollScope() { command_poll_hook = read_interface_command; }
    ~CommandPollScope() { command_poll_hook = nullptr; }
};
