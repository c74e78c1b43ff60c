// Reader of zip local file headers for the archive layer.  Members of a
// plain-file zip keep their offset; members of any other stream are read
// into memory.  Members written by a streaming zip (sizes only in the data
// descriptor after the data) are found by that descriptor.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "streams/archive.h"

namespace {

constexpr unsigned long LOCAL_SIG = 0x04034B50, CENTRAL_SIG = 0x02014B50, END_SIG = 0x06054B50,
                        DESCRIPTOR_SIG = 0x08074B50;
constexpr int ZIP_NAME_MAX = 5118;
constexpr unsigned long SIZE_UNKNOWN = 0xFFFFFFFF;  // a zip64 member: the index ends there


int zip_comptype(unsigned method, unsigned flags) {
    switch (method) {
        case 0: return ARCHIVEC_STORED;
        case 1: return ARCHIVEC_SHRUNKED;
        case 2: return ARCHIVEC_REDUCED1;
        case 3: return ARCHIVEC_REDUCED2;
        case 4: return ARCHIVEC_REDUCED3;
        case 5: return ARCHIVEC_REDUCED4;
        case 6:
            if ((flags & 4) && (flags & 2)) return ARCHIVEC_IMPLODED_LIT8;
            if (flags & 4) return ARCHIVEC_IMPLODED_LIT4;
            if (flags & 2) return ARCHIVEC_IMPLODED_NOLIT8;
            return ARCHIVEC_IMPLODED_NOLIT4;
        case 7: return ARCHIVEC_TOKENIZED;
        default: return ARCHIVEC_DEFLATED;
    }
}

// Reads a member's data up to its descriptor: the first "PK\7\8" whose
// stored size equals the bytes before it.  Reads never pass the
// descriptor, so the next header is read next.  false when the data ends.
bool read_to_descriptor(std::vector<unsigned char> &data, long *csize, long *usize) {
    static const unsigned char sig[4] = {'P', 'K', 7, 8};
    constexpr size_t DESC = 16;
    size_t k = 0;  // the next position that may hold the descriptor
    for (;;) {
        // Skip positions where what is read already rules the signature out.
        while (k < data.size()) {
            size_t have = data.size() - k < 4 ? data.size() - k : 4;
            if (memcmp(data.data() + k, sig, have) == 0) break;
            k++;
        }
        if (data.size() >= k + DESC) {
            if (le32(data.data() + k + 8) == k) {
                *csize = static_cast<long>(k);
                *usize = static_cast<long>(le32(data.data() + k + 12));
                data.resize(k);
                return true;
            }
            k++;
            continue;
        }
        size_t want = k + DESC - data.size();
        size_t at = data.size();
        data.resize(at + want);
        if (arc_read(data.data() + at, static_cast<long>(want)) != static_cast<long>(want)) return false;
    }
}

}  // namespace

ArchiveMember *next_zip_entry(void) {
    unsigned char buf[ZIP_NAME_MAX + 2];
    for (;;) {
        unsigned char first;
        if (arc_read(&first, 1) != 1) return nullptr;
        if (arc_handler.counter == 0 && first == '0') {  // a 128-byte prefix
            if (arc_skip(127) != 0 || arc_read(&first, 1) != 1) return nullptr;
        }
        unsigned char rest[3];
        if (arc_read(rest, 3) != 3) return nullptr;
        unsigned char sb[4] = {first, rest[0], rest[1], rest[2]};
        unsigned long magic = le32(sb);
        if (magic == DESCRIPTOR_SIG) {
            // The descriptor of the member before: 12 bytes, or 20 with
            // 64-bit sizes, then the next signature.
            unsigned char d[16];
            if (arc_read(d, 16) != 16) return nullptr;
            magic = le32(d + 12);
            if (magic != LOCAL_SIG && magic != CENTRAL_SIG && magic != END_SIG) {
                unsigned char more[8];
                if (arc_read(more, 8) != 8) return nullptr;
                magic = le32(more + 4);
            }
        }
        if (magic != LOCAL_SIG) return nullptr;

        unsigned char h[26];
        if (arc_read(h, 26) != 26) return nullptr;
        unsigned flags = le16(h + 2);
        unsigned method = le16(h + 4);
        unsigned long csize = le32(h + 14), usize = le32(h + 18);
        unsigned nlen = le16(h + 22), xlen = le16(h + 24);
        if (method > 8 || csize == SIZE_UNKNOWN || usize == SIZE_UNKNOWN || nlen > ZIP_NAME_MAX) return nullptr;
        if (arc_read(buf, nlen) != static_cast<long>(nlen)) return nullptr;
        buf[nlen] = '\0';
        if (arc_skip(xlen) != 0) return nullptr;
        bool dir_name = nlen > 0 && (buf[nlen - 1] == '/' || buf[nlen - 1] == '\\');
        bool streamed = (flags & 8) && csize == 0;

        if (csize == 0 && dir_name && !streamed) continue;  // a directory

        ArchiveMember *entry = new_entry_node(reinterpret_cast<char *>(buf), static_cast<int>(nlen));
        entry->comptype = zip_comptype(method, flags);
        entry->compsize = static_cast<long>(csize);
        entry->origsize = static_cast<long>(usize);
        if (streamed) {
            std::vector<unsigned char> data;
            long start = arc_handler.pos;
            if (!read_to_descriptor(data, &entry->compsize, &entry->origsize)) {
                free_entry_node(entry);
                return nullptr;
            }
            if (entry->compsize == 0 && dir_name) {
                free_entry_node(entry);
                continue;
            }
            if (arc_handler.isfile) {
                entry->start = start;
            } else {
                entry->start = 0;
                entry->cache = static_cast<char *>(malloc(data.size() ? data.size() : 1));
                if (entry->cache == nullptr) {
                    free_entry_node(entry);
                    return nullptr;
                }
                memcpy(entry->cache, data.data(), data.size());
            }
            return entry;
        }
        if (arc_place_data(entry) != 0 && !arc_handler.isfile) {
            free_entry_node(entry);
            return nullptr;
        }
        return entry;
    }
}
