// Manufacturer IDs of system-exclusive messages, as the command line names them.
#pragma once

int str2mID(const char *str);
