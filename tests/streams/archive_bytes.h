// Hand-made tar, zip and LZH headers for the archive tests and the fuzz
// seeds.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Builds archive headers byte by byte as strings, so a test can join them, change single bytes or
// claim sizes the data does not have. The tar, zip and LZH builders return header and data in one
// piece, except tar_header, whose bare block tar_member completes with data and padding. The zip
// and LZH numbers are little-endian and go through le16 and le32. End marks are left to the
// caller: zip_end, or zero bytes for tar and LZH.
inline std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(unsigned long v) { return le16(v & 0xFFFF) + le16((v >> 16) & 0xFFFF); }

// One tar header block with a valid checksum; signed: computed over signed bytes.
inline std::string tar_header(const std::string &name, long size, char type = '0', bool signed_sum = false) {
    std::string h(512, '\0');
    memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
    memcpy(&h[100], "0000644", 7);
    memcpy(&h[108], "0000000", 7);
    memcpy(&h[116], "0000000", 7);
    snprintf(&h[124], 12, "%011lo", size);
    memcpy(&h[136], "00000000000", 11);
    h[156] = type;
    // The literal is split because "\000" in one piece would be read as a single octal escape.
    memcpy(&h[257], "ustar\0" "00", 8);
    long sum = 0;
    // The checksum field counts as eight spaces while summing. The two ways differ only for bytes
    // from 0x80 up: 0xE9 adds 233 unsigned but -23 signed.
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' '
               : signed_sum      ? static_cast<signed char>(h[i])
                                 : static_cast<unsigned char>(h[i]);
    char field[24];
    snprintf(field, sizeof field, "%06lo", sum);
    memcpy(&h[148], field, 7);  // six digits, NUL
    h[155] = ' ';
    return h;
}

inline std::string tar_member(const std::string &name, const std::string &data, char type = '0') {
    std::string m = tar_header(name, static_cast<long>(data.size()), type) + data;
    // Pads to a full block: 3 bytes of data get 509 zeros, and the outer modulo keeps 0 or 512
    // bytes from getting a needless block.
    m.append((512 - data.size() % 512) % 512, '\0');
    return m;
}

// A zip local header with its data; sizes as given (data size by default).
inline std::string zip_local(const std::string &name, const std::string &data, unsigned method = 0,
                             unsigned flags = 0, long csize = -1, long usize = -1) {
    unsigned long cs = csize < 0 ? data.size() : static_cast<unsigned long>(csize);
    unsigned long us = usize < 0 ? data.size() : static_cast<unsigned long>(usize);
    // The CRC is written as 0, whatever the data.
    return le32(0x04034B50) + le16(20) + le16(flags) + le16(method) + le16(0) + le16(0) + le32(0) + le32(cs) +
           le32(us) + le16(static_cast<unsigned>(name.size())) + le16(0) + name + data;
}
inline std::string zip_end() { return le32(0x06054B50) + std::string(18, '\0'); }

// LZH headers.  Level 0: name in the base header, CRC after it.
inline std::string lzh_level0(const std::string &name, const std::string &method, const std::string &data,
                              long orig = -1) {
    std::string h = method + le32(data.size()) + le32(orig < 0 ? data.size() : static_cast<unsigned long>(orig)) +
                    le32(0) + std::string(1, '\x20') + std::string(1, '\0') +
                    std::string(1, static_cast<char>(name.size())) + name + le16(0);
    // The size byte leaves out itself and the checksum byte, which stays 0: 23 for a one-letter
    // name.
    return std::string(1, static_cast<char>(h.size())) + std::string(1, '\0') + h + data;
}

// Level 2: the 16-bit total size first, names in extended headers.
inline std::string lzh_level2(const std::string &name, const std::string &method, const std::string &data,
                              const std::string &dir = "") {
    std::vector<std::string> ext;
    ext.push_back(std::string(1, '\x01') + name);
    if (!dir.empty()) ext.push_back(std::string(1, '\x02') + dir);
    std::string body = method + le32(data.size()) + le32(data.size()) + le32(0) + std::string(1, '\x20') +
                       std::string(1, '\x02') + le16(0) + "U";
    std::string exts;
    body += le16(static_cast<unsigned>(ext[0].size() + 2));
    // Each extended header is followed by the size of the next one, counting that size field too;
    // 0 ends the chain.
    for (size_t i = 0; i < ext.size(); i++)
        exts += ext[i] + le16(i + 1 < ext.size() ? static_cast<unsigned>(ext[i + 1].size() + 2) : 0);
    std::string all = body + exts;
    return le16(static_cast<unsigned>(all.size() + 2)) + all + data;
}
