// Media file I/O over the system's files.  Reads are positioned reads on
// one descriptor, so the header query never disturbs the reader.
#include "platform/mmio.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/handle_table.h"

namespace {
// One open file behind a handle. The mutex m guards pos, so that reads on one handle from several
// threads stay in order; fd is set once in mmioOpen and closed by the destructor.
struct MmioFile {
    int fd = -1;
    std::mutex m;
    off_t pos = 0;
    MMIOINFO info{};
    ~MmioFile() {
        if (fd >= 0) close(fd);
    }
};
HandleTable<MmioFile> files;

// Stores the reason in info and returns 0, the failed handle of mmioOpen. Without an info block
// the caller learns only that the open failed.
uint32_t fail(MMIOINFO *info, uint32_t code) {
    if (info) info->ulErrorRet = code;
    return 0;
}

// Big-endian bytes to a number: 00 00 00 06 gives 6. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const unsigned char *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
}  // namespace

// Short text is padded with blanks: "ab" with MMIO_TOUPPER becomes 'A', 'B', ' ', ' '. Text past
// four characters is ignored, and null gives four blanks.
FOURCC mmioStringToFOURCC(const char *text, uint32_t flags) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; text && i < 4 && text[i]; i++)
        c[i] = (flags & MMIO_TOUPPER) ? static_cast<char>(toupper(static_cast<unsigned char>(text[i]))) : text[i];
    return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

HMMIO mmioOpen(const char *name, MMIOINFO *info, uint32_t flags) {
    if (info) info->ulErrorRet = MMIO_SUCCESS;
    if (!name || !*name) return fail(info, MMIOERR_INVALID_PARAMETER);
    if (flags & (MMIO_WRITE | MMIO_READWRITE)) return fail(info, MMIOERR_ACCESS_DENIED);
    const FOURCC proc = info ? info->fccIOProc : 0;
    if (proc != 0 && proc != FOURCC_DOS && proc != FOURCC_MIDI) return fail(info, MMIOERR_INVALID_PROCEDURE);
    // Non-blocking, so a fifo in place of a file cannot hang the open.
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(info, MMIOERR_OPEN_FAILED);
    // From here f owns the descriptor, so the return for anything but a regular file closes it
    // too.
    auto f = std::make_shared<MmioFile>();
    f->fd = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(info, MMIOERR_OPEN_FAILED);
    if (info) f->info = *info;
    f->info.ulFlags = flags;
    f->info.fccIOProc = proc ? proc : FOURCC_DOS;
    f->info.ulErrorRet = MMIO_SUCCESS;
    f->info.lDiskOffset = 0;
    const HMMIO h = files.add(std::move(f));
    if (h == 0) return fail(info, MMIOERR_OPEN_FAILED);
    return h;
}

// Returns the bytes read, which may be fewer than count, and 0 at the end of the file. The lock
// spans both the read and the advance of pos, so two concurrent readers get successive ranges, not
// the same one.
int32_t mmioRead(HMMIO h, char *buffer, int32_t count) {
    auto f = files.find(h);
    if (!f || !buffer || count < 0) return MMIO_ERROR;
    std::lock_guard<std::mutex> g(f->m);
    ssize_t n;
    do n = pread(f->fd, buffer, static_cast<size_t>(count), f->pos);
    while (n < 0 && errno == EINTR);
    if (n < 0) return MMIO_ERROR;
    f->pos += n;
    return static_cast<int32_t>(n);
}

uint32_t mmioClose(HMMIO h, uint32_t) { return files.remove(h) ? MMIO_SUCCESS : MMIOERR_INVALID_HANDLE; }

uint32_t mmioGetInfo(HMMIO h, MMIOINFO *info, uint32_t) {
    auto f = files.find(h);
    if (!f) return MMIOERR_INVALID_HANDLE;
    if (!info) return MMIOERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(f->m);
    *info = f->info;
    // The stored lDiskOffset stays 0 from the open; the current position is filled in only in the
    // caller's copy.
    info->lDiskOffset = static_cast<int32_t>(f->pos);
    return MMIO_SUCCESS;
}

// Takes no lock, as it reads at offset 0 and touches neither pos nor info. The caller's header is
// written only on success.
uint32_t mmioGetHeader(HMMIO h, void *header, int32_t length, int32_t *bytes_read, uint32_t, uint32_t) {
    if (bytes_read) *bytes_read = 0;
    auto f = files.find(h);
    if (!f) return MMIOERR_INVALID_HANDLE;
    if (!header) return MMIOERR_INVALID_PARAMETER;
    if (length < static_cast<int32_t>(sizeof(MMMIDIHEADER))) return MMIOERR_INVALID_BUFFER_LENGTH;
    unsigned char chunk[14];
    ssize_t n;
    do n = pread(f->fd, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return MMIOERR_READ_FAILED;
    // A file shorter than 14 bytes counts as having no header, not as a failed read.
    if (n < static_cast<ssize_t>(sizeof chunk) || memcmp(chunk, "MThd", 4) != 0) return MMIOERR_NO_HEADER;
    MMMIDIHEADER m{};
    m.ulHeaderLength = sizeof(MMMIDIHEADER);
    m.ulMediaType = MMIO_MEDIATYPE_MIDI;
    memcpy(m.chHeaderChunk, chunk, 4);
    m.ulChunkLength = be32(chunk + 4);
    m.usFormat = be16(chunk + 8);
    m.usTracks = be16(chunk + 10);
    m.usDivision = be16(chunk + 12);
    memcpy(header, &m, sizeof m);
    if (bytes_read) *bytes_read = sizeof m;
    return MMIO_SUCCESS;
}
