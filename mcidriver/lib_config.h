// The library's configuration reader: search directories, nested files,
// the default instrument and the patches of its tone banks and drum sets.
// Its messages go to standard error.
#pragma once
#include <cstdint>

constexpr int32_t CONFIG_MAX_NESTING = 50;
constexpr int32_t CONFIG_LINE_MAX = 1023;

// 0, -1 (cannot open, or nested too deep) or -2 (an error in the file).
int32_t read_config_file(const char *name);
