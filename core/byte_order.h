// Little- and big-endian decoders for every file reader: the value of the
// bytes at p, which the caller has already read in full.
#pragma once
#include <cstdint>

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The same on char buffers, as the stream readers hold them.
inline uint16_t le16(const char *p) { return le16(reinterpret_cast<const uint8_t *>(p)); }
inline uint32_t le32(const char *p) { return le32(reinterpret_cast<const uint8_t *>(p)); }
inline uint16_t be16(const char *p) { return be16(reinterpret_cast<const uint8_t *>(p)); }
inline uint32_t be32(const char *p) { return be32(reinterpret_cast<const uint8_t *>(p)); }
