/*
 * Collects strings as linked entries carved from a pool, then copies them into one pointer array
 * and one block of texts. A table must be initialised before the first put. Entries keep the order
 * they were added in, duplicates included. Flattening empties the table, which can then be filled
 * again.
 */
#include "support/string_table.h"

#include <cstddef>
#include <cstring>

#include "support/memory.h"

void init_string_table(StringTable *stab) {
    stab->head = stab->tail = nullptr;
    stab->nstring = 0;
    init_mblock(&stab->pool);
}

StringTableEntry *put_string_table(StringTable *stab, const char *str, int len) {
    if (len < 0) len = 0;
    auto *p = static_cast<StringTableEntry *>(
        new_segment(&stab->pool, offsetof(StringTableEntry, string) + static_cast<size_t>(len) + 1));
    p->next = nullptr;
    // A null str only reserves len + 1 bytes; the caller must write a terminated text there before
    // flattening, which measures with strlen.
    if (str != nullptr) {
        memcpy(p->string, str, static_cast<size_t>(len));
        p->string[len] = '\0';
    }
    if (stab->head == nullptr)
        stab->head = stab->tail = p;
    else
        stab->tail = stab->tail->next = p;
    stab->nstring++;
    return p;
}

char **make_string_array(StringTable *stab) {
    if (stab->nstring == 0) return nullptr;
    size_t total = 0;
    for (StringTableEntry *p = stab->head; p; p = p->next) total += strlen(p->string) + 1;
    // Many names may exceed the 4 MiB sanity limit; these sizes are real.
    auto **a = static_cast<char **>(safe_large_malloc((stab->nstring + 1) * sizeof(char *)));
    char *s = static_cast<char *>(safe_large_malloc(total));
    size_t i = 0;
    for (StringTableEntry *p = stab->head; p; p = p->next) {
        size_t len = strlen(p->string) + 1;
        a[i++] = s;
        memcpy(s, p->string, len);
        s += len;
    }
    a[i] = nullptr;
    // The texts have been copied by now, so the pool can go; entry pointers from put_string_table
    // end here too.
    delete_string_table(stab);
    return a;
}

void delete_string_table(StringTable *stab) {
    reuse_mblock(&stab->pool);
    init_string_table(stab);
}
