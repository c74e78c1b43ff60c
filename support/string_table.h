// A list of strings on a pool, flattened on demand into one NULL-terminated
// array whose element 0 also owns the block of all the texts.
#pragma once
#include <cstdint>

#include "support/mblock.h"

struct StringTableEntry {
    StringTableEntry *next;
    char string[1];
};

struct StringTable {
    StringTableEntry *head, *tail;
    uint32_t nstring;  // 32 bits: playlists may hold more than 65535 names
    MemBlockPool pool;
};

void init_string_table(StringTable *stab);
StringTableEntry *put_string_table(StringTable *stab, const char *str, int len);
// Caller frees element 0, then the array.  NULL for an empty table.
char **make_string_array(StringTable *stab);
void delete_string_table(StringTable *stab);
