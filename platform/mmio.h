// Media file I/O: files opened for reading through an I/O procedure (the
// plain file procedure or the MIDI one, which both hand out the file's own
// bytes from its first byte), the MIDI media header, and the information
// query.  Handles are checked 32-bit ids.
#pragma once
#include <cstdint>

typedef uint32_t HMMIO;
typedef uint32_t FOURCC;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<unsigned char>(a)) |
           static_cast<FOURCC>(static_cast<unsigned char>(b)) << 8 |
           static_cast<FOURCC>(static_cast<unsigned char>(c)) << 16 |
           static_cast<FOURCC>(static_cast<unsigned char>(d)) << 24;
}
constexpr FOURCC FOURCC_DOS = mmioFOURCC('D', 'O', 'S', ' ');
constexpr FOURCC FOURCC_MIDI = mmioFOURCC('M', 'I', 'D', 'I');

// Open flags.  Only reading is served; MMIO_WRITE and MMIO_READWRITE are
// refused.
constexpr uint32_t MMIO_WRITE = 0x1;
constexpr uint32_t MMIO_READWRITE = 0x2;
constexpr uint32_t MMIO_READ = 0x4;
constexpr uint32_t MMIO_DENYWRITE = 0x80;
constexpr uint32_t MMIO_NOIDENTIFY = 0x400;
// mmioStringToFOURCC flag.
constexpr uint32_t MMIO_TOUPPER = 0x10;
// Translate bits of MMIOINFO.
constexpr uint32_t MMIO_TRANSLATEDATA = 0x1;
constexpr uint32_t MMIO_TRANSLATEHEADER = 0x2;

constexpr uint32_t MMIO_SUCCESS = 0;
constexpr int32_t MMIO_ERROR = -1;
// Error codes (ulErrorRet, or the result of the calls that return one).
constexpr uint32_t MMIOERR_INVALID_HANDLE = 5201;
constexpr uint32_t MMIOERR_INVALID_PARAMETER = 5202;
constexpr uint32_t MMIOERR_OPEN_FAILED = 5203;
constexpr uint32_t MMIOERR_READ_FAILED = 5204;
constexpr uint32_t MMIOERR_INVALID_PROCEDURE = 5205;
constexpr uint32_t MMIOERR_ACCESS_DENIED = 5206;
constexpr uint32_t MMIOERR_NO_HEADER = 5207;
constexpr uint32_t MMIOERR_INVALID_BUFFER_LENGTH = 5208;

struct MMIOINFO {
    uint32_t ulFlags;       // the open flags
    FOURCC fccIOProc;       // 0: the plain file procedure
    uint32_t ulErrorRet;    // why an open failed
    int32_t cchBuffer;      // buffer size asked for (reads are not buffered here)
    uint32_t ulTranslate;   // MMIO_TRANSLATE* asked for at open, reported after
    int32_t lDiskOffset;    // the read position (information query)
};

constexpr uint32_t MMIO_MEDIATYPE_MIDI = 4;

// The 30-byte MIDI media header: the media type and the file's header
// chunk as read (big-endian values converted).
#pragma pack(push, 1)
struct MMMIDIHEADER {
    uint32_t ulHeaderLength;   // 30
    uint32_t ulContentType;
    uint32_t ulMediaType;      // MMIO_MEDIATYPE_MIDI
    char chHeaderChunk[4];     // "MThd"
    uint32_t ulChunkLength;
    uint16_t usFormat;
    uint16_t usTracks;
    uint16_t usDivision;
    uint32_t ulReserved;
};
#pragma pack(pop)
static_assert(sizeof(MMMIDIHEADER) == 30, "the MIDI media header is 30 bytes");

// The code of the first four characters, padded with spaces.
FOURCC mmioStringToFOURCC(const char *text, uint32_t flags);
// 0 on failure, with the reason in info->ulErrorRet when info is given.
HMMIO mmioOpen(const char *name, MMIOINFO *info, uint32_t flags);
// Bytes read; 0 at the end, -1 on error (a bad handle too).
int32_t mmioRead(HMMIO h, char *buffer, int32_t count);
uint32_t mmioClose(HMMIO h, uint32_t flags);
// The information query.
uint32_t mmioGetInfo(HMMIO h, MMIOINFO *info, uint32_t flags);
// Fills the MIDI media header from the file's header chunk without moving
// the read position.
uint32_t mmioGetHeader(HMMIO h, void *header, int32_t length, int32_t *bytes_read, uint32_t reserved,
                       uint32_t flags);
