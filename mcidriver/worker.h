// The worker thread: it owns the engine and the output, carries out the
// queued commands, and is polled by the engine through the interface's
// read operation while a song plays.
#pragma once
#include "command_queue.h"

// Fills mcd_control_mode with the driver's interface operations.
void install_mcd_interface();
// Starts the worker with the OPEN record (completed once start-up ends).
std::thread *start_worker(tmsginfo *open_record);
// The error of a play that ended on a failed write with no caller waiting
// for it, taken (and cleared) by the next command.
ULONG take_deferred_error();
