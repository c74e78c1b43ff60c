// The note frequency table loader (-Z): replaces entries of freq_table
// with the numbers of a text file, so songs play in another tuning.
#pragma once
#include "support/shared_tables.h"

// 0 after reading the file, -1 when it cannot be opened (table unchanged).
int32 load_table(char *file);
