/*
 * Forwards the poll to the registered hook, or reports CMD_NONE.
 */
#include "player/common/hooks.h"

#include "support/shared_tables.h"

int (*command_poll_hook)(void) = nullptr;

int poll_user_command(void) { return command_poll_hook ? command_poll_hook() : CMD_NONE; }
