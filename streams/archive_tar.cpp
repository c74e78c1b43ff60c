// Reader of tar headers (v7, ustar, GNU and pax) for the archive layer:
// one 512-byte block per member.  Members of a plain-file tar keep their
// offset; members read through a decoder are compressed into memory.
#include <cstdlib>
#include <cstring>

#include "streams/archive.h"
#include "support/memory.h"

namespace {

constexpr int TAR_BLOCK = 512;
constexpr long TAR_LONG_NAME_MAX = 4096;  // longest name taken from a GNU or pax record

// An octal field: leading non-digits skipped, read up to the first
// non-digit, never past the field.
long octal_value(const unsigned char *field, int len) {
    int i = 0;
    while (i < len && (field[i] < '0' || field[i] > '7')) i++;
    long v = 0;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; i++) {
        if (v > (0x7FFFFFFFFFFFFFFFL >> 3)) return -1;
        v = (v << 3) | (field[i] - '0');
    }
    return v;
}

bool tar_checksum(const unsigned char *hdr) {
    long want = octal_value(hdr + 148, 8);
    long usum = 0, ssum = 0;
    for (int i = 0; i < TAR_BLOCK; i++) {
        bool in_field = i >= 148 && i < 156;
        usum += in_field ? ' ' : hdr[i];
        ssum += in_field ? ' ' : static_cast<signed char>(hdr[i]);
    }
    return want == usum || want == ssum;
}

// A member name from a GNU long-name record or a pax "path" record, kept
// for the header that follows it.
char *pending_name = nullptr;

void set_pending_name(const char *name, size_t len) {
    free(pending_name);
    pending_name = static_cast<char *>(safe_malloc(len + 1));
    memcpy(pending_name, name, len);
    pending_name[len] = '\0';
}

// The "path" record of pax extended data: lines "LEN path=VALUE\n".
void take_pax_path(const char *data, long size) {
    long at = 0;
    while (at < size) {
        long len = 0, i = at;
        while (i < size && data[i] >= '0' && data[i] <= '9' && len < size) len = len * 10 + (data[i++] - '0');
        if (len <= 0 || at + len > size || i >= size || data[i] != ' ') return;
        const char *rec = data + i + 1;
        long reclen = at + len - (i + 1);  // up to and with the newline
        if (reclen > 5 && memcmp(rec, "path=", 5) == 0 && rec[reclen - 1] == '\n')
            set_pending_name(rec + 5, static_cast<size_t>(reclen - 6));
        at += len;
    }
}

long padding(long size) { return (TAR_BLOCK - size % TAR_BLOCK) % TAR_BLOCK; }

}  // namespace

ArchiveMember *next_tar_entry(void) {
    unsigned char hdr[TAR_BLOCK];
    for (;;) {
        if (arc_read(hdr, 1) != 1) break;
        if (arc_handler.counter == 0 && hdr[0] == 0) {  // a 128-byte prefix
            if (arc_skip(127) != 0 || arc_read(hdr, 1) != 1) break;
        }
        if (arc_read(hdr + 1, TAR_BLOCK - 1) != TAR_BLOCK - 1 || hdr[0] == 0 || !tar_checksum(hdr)) break;
        long size = octal_value(hdr + 124, 12);
        if (size < 0) break;
        char type = static_cast<char>(hdr[156]);

        // Records that describe the next member rather than being one.
        if (type == 'L' || type == 'x' || type == 'K' || type == 'g') {
            if (size > TAR_LONG_NAME_MAX) {
                if (arc_skip(size + padding(size)) != 0) break;
                continue;
            }
            char *data = arc_read_whole(size);
            if (data == nullptr || arc_skip(padding(size)) != 0) {
                free(data);
                break;
            }
            if (type == 'L') set_pending_name(data, strnlen(data, static_cast<size_t>(size)));
            if (type == 'x') take_pax_path(data, size);
            free(data);
            continue;
        }

        char name[TAR_LONG_NAME_MAX + 256];
        size_t nlen = 0;
        if (pending_name) {
            nlen = strlen(pending_name);
            memcpy(name, pending_name, nlen);
            free(pending_name);
            pending_name = nullptr;
        } else {
            // ustar splits a long name into a prefix and the name.
            if (memcmp(hdr + 257, "ustar", 5) == 0 && hdr[345] != 0) {
                nlen = strnlen(reinterpret_cast<char *>(hdr + 345), 155);
                memcpy(name, hdr + 345, nlen);
                name[nlen++] = '/';
            }
            size_t n = strnlen(reinterpret_cast<char *>(hdr), 100);
            memcpy(name + nlen, hdr, n);
            nlen += n;
        }
        name[nlen] = '\0';

        if (size == 0 && nlen > 0 && name[nlen - 1] == '/') continue;  // a directory

        ArchiveMember *entry = new_entry_node(name, static_cast<int>(nlen));
        entry->origsize = size;
        if (arc_handler.isfile) {
            entry->comptype = ARCHIVEC_STORED;
            entry->compsize = size;
            entry->start = arc_handler.pos;
            arc_skip(size + padding(size));
            return entry;
        }
        char *data = arc_read_whole(size);
        if (data == nullptr) {
            free_entry_node(entry);
            break;
        }
        arc_skip(padding(size));
        long csize = 0;
        void *packed = size > 0 ? arc_compress(data, size, 6, &csize) : nullptr;
        if (packed) {
            free(data);
            entry->cache = static_cast<char *>(packed);
            entry->comptype = ARCHIVEC_DEFLATED;
            entry->compsize = csize;
        } else {
            // Empty, or the compressor refused: keep the bytes as they are.
            entry->cache = data;
            entry->comptype = ARCHIVEC_STORED;
            entry->compsize = size;
        }
        entry->start = 0;
        return entry;
    }
    free(pending_name);
    pending_name = nullptr;
    return nullptr;
}
