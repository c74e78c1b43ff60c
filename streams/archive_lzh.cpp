// Reader of LHa headers (levels 0, 1 and 2) for the archive layer.  Every
// field is taken from inside the header bytes that were read; a header
// that does not hold together ends the index.
#include <cctype>
#include <cstring>

#include "core/byte_order.h"
#include "streams/archive.h"

namespace {

constexpr int LZH_HEADER_MAX = 4096;
constexpr size_t LZH_NAME_MAX = 1022;
constexpr unsigned long SIZE_UNKNOWN = 0xFFFFFFFF;


void msdos_to_unix_filename(char *name) {
    for (; *name; name++) {
        if (*name == '\\') *name = '/';
        *name = static_cast<char>(tolower(static_cast<unsigned char>(*name)));
    }
}

void macos_to_unix_filename(char *name) {
    for (; *name; name++) {
        if (*name == ':')
            *name = '/';
        else if (*name == '/')
            *name = ':';
    }
}

void generic_to_unix_filename(char *name) {
    bool lower = false;
    for (char *p = name; *p; p++) lower |= islower(static_cast<unsigned char>(*p)) != 0;
    for (; *name; name++) {
        if (*name == '\\') *name = '/';
        if (!lower) *name = static_cast<char>(tolower(static_cast<unsigned char>(*name)));
    }
}

void convdelim(char *name) {
    for (; *name; name++)
        if (*name == '\\' || *name == '/' || *name == '\xff') *name = '/';
}

struct LzhNames {
    char file[LZH_NAME_MAX + 2];
    char dir[LZH_NAME_MAX + 2];
    bool have_file, have_dir;
};

// One extended header at p of size bytes (type, data, next size word).
bool take_ext_header(const unsigned char *p, unsigned size, LzhNames *names) {
    if (size < 3) return false;
    unsigned len = size - 3;
    if (p[0] == 1 || p[0] == 2) {
        if (len > LZH_NAME_MAX) return false;
        char *dst = p[0] == 1 ? names->file : names->dir;
        memcpy(dst, p + 1, len);
        dst[len] = '\0';
        if (p[0] == 1) names->have_file = true;
        if (p[0] == 2) convdelim(dst), names->have_dir = true;
    }
    // 0x40 (attribute) and the Unix types 0x50, 0x51, 0x54 are not needed.
    return true;
}

}  // namespace

ArchiveMember *next_lzh_entry(void) {
    unsigned char hdr[LZH_HEADER_MAX];
    for (;;) {
        if (arc_read(hdr, 1) != 1) return nullptr;
        if (arc_handler.counter == 0 && hdr[0] == 0) {  // a 128-byte prefix
            if (arc_skip(127) != 0 || arc_read(hdr, 1) != 1) return nullptr;
        }
        // The fixed part, up to and with the level byte.  A 0 first byte
        // ends the archive, unless it is the low byte of a level-2 size.
        if (arc_read(hdr + 1, 20) != 20) return nullptr;
        int level = hdr[20];
        if (hdr[0] == 0 && (level != 2 || hdr[2] != '-')) return nullptr;
        size_t total;  // bytes of the base header
        if (level == 2) {
            total = le16(hdr);
            if (total < 26 || total > sizeof hdr) return nullptr;
        } else if (level == 0 || level == 1) {
            total = static_cast<size_t>(hdr[0]) + 2;
            if (total < 24) return nullptr;
        } else {
            return nullptr;
        }
        if (arc_read(hdr + 21, static_cast<long>(total - 21)) != static_cast<long>(total - 21)) return nullptr;

        char method[6];
        memcpy(method, hdr + 2, 5);
        method[5] = '\0';
        unsigned long packed = le32(hdr + 7), orig = le32(hdr + 11);
        if (packed == SIZE_UNKNOWN || orig == SIZE_UNKNOWN) return nullptr;

        LzhNames names{};
        int system = 0;
        unsigned next_size = 0;
        if (level != 2) {
            size_t namelen = hdr[21];
            size_t hs = hdr[0];
            if (namelen > hs || namelen > LZH_NAME_MAX) return nullptr;
            memcpy(names.file, hdr + 22, namelen);
            names.file[namelen] = '\0';
            names.have_file = true;
            size_t rest = hs - namelen;  // what follows the name
            if (rest > 23) {
                system = hdr[22 + namelen + 2];
            } else if (rest != 22 && rest != 20) {
                return nullptr;
            }
            // Level 1: the base header ends in the first extended header's size.
            if (level == 1) {
                if (rest < 25) return nullptr;
                next_size = le16(hdr + total - 2);
            }
        } else {
            system = hdr[23];
            next_size = le16(hdr + 24);
        }

        // Extended headers: at level 1 they follow in the stream, at level 2
        // they lie within the header already read.
        bool ok = true;
        if (level == 1) {
            unsigned long ext_total = 0;
            while (ok && next_size != 0) {
                if (next_size < 3 || next_size > sizeof hdr ||
                    arc_read(hdr, next_size) != static_cast<long>(next_size)) {
                    ok = false;
                    break;
                }
                ok = take_ext_header(hdr, next_size, &names);
                ext_total += next_size;
                next_size = le16(hdr + next_size - 2);
            }
            if (ok && ext_total > packed) ok = false;
            packed -= ext_total;
        } else if (level == 2) {
            size_t at = 26;
            while (ok && next_size != 0) {
                if (next_size < 3 || at + next_size > total) {
                    ok = false;
                    break;
                }
                ok = take_ext_header(hdr + at, next_size, &names);
                at += next_size;
                next_size = le16(hdr + at - 2);
            }
        }
        if (!ok) return nullptr;

        char name[2 * LZH_NAME_MAX + 4];
        size_t dlen = names.have_dir ? strlen(names.dir) : 0, flen = strlen(names.file);
        if (dlen + flen > LZH_NAME_MAX) return nullptr;
        memcpy(name, names.dir, dlen);
        memcpy(name + dlen, names.file, flen + 1);
        switch (system) {
            case 'M': msdos_to_unix_filename(name); break;
            case 'H':
            case 'U': break;
            case 'm': macos_to_unix_filename(name); break;
            default: generic_to_unix_filename(name);
        }

        int index = -1;
        for (int i = 0; i < 12; i++)
            if (strcmp(method, lzh_methods[i]) == 0) index = i;
        if (index < 0) return nullptr;
        if (strcmp(method, "-lhd-") == 0) {  // a directory
            if (arc_skip(static_cast<long>(packed)) != 0) return nullptr;
            continue;
        }
        ArchiveMember *entry = new_entry_node(name, static_cast<int>(strlen(name)));
        entry->comptype = ARCHIVEC_LZHED + index;
        entry->compsize = static_cast<long>(packed);
        entry->origsize = static_cast<long>(orig);
        if (arc_place_data(entry) != 0 && !arc_handler.isfile) {
            free_entry_node(entry);
            return nullptr;
        }
        return entry;
    }
}
