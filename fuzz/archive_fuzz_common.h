// Drives one archive header reader over fuzz input: the first byte picks a
// plain-file archive (offsets only) or another stream (data into memory),
// the rest is the archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streams/archive.h"
#include "streams/url_mem.h"

inline int run_archive_reader(const uint8_t *data, size_t size, ArchiveMember *(*next_entry)(void)) {
    if (size < 1) return 0;
    std::vector<char> bytes(data + 1, data + size);
    UrlStream *url = url_mem_open(bytes.data(), static_cast<long>(bytes.size()), 0);
    if (url == nullptr) return 0;
    arc_handler.url = url;
    arc_handler.isfile = data[0] & 1;
    arc_handler.counter = 0;
    arc_handler.pos = 0;
    for (int i = 0; i < 100000; i++) {
        ArchiveMember *e = next_entry();
        arc_handler.counter++;
        if (e == nullptr) break;
        while (e) {
            ArchiveMember *next = e->next;
            if (e->compsize < 0 || (e->cache == nullptr && !arc_handler.isfile)) __builtin_trap();
            free_entry_node(e);
            e = next;
        }
    }
    url_close(url);
    arc_handler = ArchiveHandler{};
    return 0;
}
