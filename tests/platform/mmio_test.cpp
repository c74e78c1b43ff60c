// Media file I/O: the MIDI procedure hands out the file's own bytes from
// "MThd", the header query fills the 30-byte record without moving the
// reader, and bad handles or files give errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel.h"
#include "platform/mmio.h"

namespace {
// A format 1 file of 2 tracks, division 480, with one empty track.
std::vector<char> smf_bytes() {
    const unsigned char b[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0,
                               'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    return std::vector<char>(b, b + sizeof b);
}

// The process id keeps parallel runs apart, and the tag keeps the files of one run apart. The file
// is the caller's to unlink.
std::string write_temp(const std::vector<char> &bytes, const char *tag) {
    std::string path = testing::TempDir() + "mmio_" + tag + "_" + std::to_string(getpid());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone opens it for reading.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// info is local, so whatever the open writes into it is lost on return. Callers get the handle
// alone, 0 for a failure, and ask mmioGetInfo for the rest.
HMMIO open_midi(const std::string &path, uint32_t translate = 0) {
    MMIOINFO info{};
    info.fccIOProc = mmioStringToFOURCC("MIDI", 0);
    info.cchBuffer = 16384;
    info.ulTranslate = translate;
    return mmioOpen(path.c_str(), &info, MMIO_READ | MMIO_DENYWRITE | MMIO_NOIDENTIFY);
}
}  // namespace

TEST(Mmio, FourCharacterCodes) {
    EXPECT_EQ(mmioStringToFOURCC("MIDI", 0), FOURCC_MIDI);
    EXPECT_EQ(FOURCC_MIDI, 0x4944494Du);  // 'M' in the low byte
    EXPECT_EQ(mmioStringToFOURCC("DOS", 0), FOURCC_DOS);
    EXPECT_EQ(mmioStringToFOURCC("midi", MMIO_TOUPPER), FOURCC_MIDI);
    // Only the first four characters count, and a shorter string is filled up with blanks, as the
    // empty one shows next.
    EXPECT_EQ(mmioStringToFOURCC("MIDIFILE", 0), FOURCC_MIDI);
    EXPECT_EQ(mmioStringToFOURCC("", 0), mmioFOURCC(' ', ' ', ' ', ' '));
}

TEST(Mmio, ReadsTheFilesBytesFromItsFirstByte) {
    const auto bytes = smf_bytes();
    const std::string path = write_temp(bytes, "read");
    HMMIO h = open_midi(path);
    ASSERT_NE(h, 0u);

    char first[4];
    // Moves the reader to offset 4, so that the header query below is made away from the start of
    // the file.
    ASSERT_EQ(mmioRead(h, first, 4), 4);
    EXPECT_EQ(std::string(first, 4), "MThd");
    // The header query neither needs nor moves the read position.
    MMMIDIHEADER hdr{};
    int32_t got = -1;
    ASSERT_EQ(mmioGetHeader(h, &hdr, sizeof hdr, &got, 0, 0), MMIO_SUCCESS);
    EXPECT_EQ(got, 30);
    EXPECT_EQ(hdr.ulHeaderLength, 30u);
    EXPECT_EQ(hdr.ulMediaType, MMIO_MEDIATYPE_MIDI);
    EXPECT_EQ(std::string(hdr.chHeaderChunk, 4), "MThd");
    EXPECT_EQ(hdr.ulChunkLength, 6u);
    EXPECT_EQ(hdr.usFormat, 1);
    EXPECT_EQ(hdr.usTracks, 2);
    // The file holds this as the bytes 0x01 0xE0, high byte first: 1 * 256 + 224 = 480.
    EXPECT_EQ(hdr.usDivision, 480);

    std::vector<char> rest(100);
    // The file is 26 bytes long, so a request for 100 returns the 22 that are left: a short count,
    // not an error.
    ASSERT_EQ(mmioRead(h, rest.data(), 100), static_cast<int32_t>(bytes.size() - 4));
    EXPECT_EQ(memcmp(rest.data(), bytes.data() + 4, bytes.size() - 4), 0);
    EXPECT_EQ(mmioRead(h, rest.data(), 100), 0);  // the end

    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(h, &info, 0), MMIO_SUCCESS);
    EXPECT_EQ(info.fccIOProc, FOURCC_MIDI);
    EXPECT_EQ(info.lDiskOffset, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(info.ulTranslate & MMIO_TRANSLATEDATA, 0u);
    EXPECT_EQ(mmioClose(h, 0), MMIO_SUCCESS);
    unlink(path.c_str());
}

TEST(Mmio, TranslateBitAskedAtOpenIsReported) {
    const std::string path = write_temp(smf_bytes(), "translate");
    HMMIO h = open_midi(path, MMIO_TRANSLATEDATA);
    ASSERT_NE(h, 0u);
    MMIOINFO info{};
    ASSERT_EQ(mmioGetInfo(h, &info, 0), MMIO_SUCCESS);
    EXPECT_EQ(info.ulTranslate & MMIO_TRANSLATEDATA, MMIO_TRANSLATEDATA);
    mmioClose(h, 0);
    unlink(path.c_str());
}

TEST(Mmio, BadHandlesGiveErrors) {
    const std::string path = write_temp(smf_bytes(), "bad");
    HMMIO closed = open_midi(path);
    ASSERT_NE(closed, 0u);
    mmioClose(closed, 0);
    HEV sem;
    DosCreateEventSem(nullptr, &sem, 0, 0);  // a live handle of another kind
    // A closed handle, zero, an arbitrary number and a live semaphore must each be turned down by
    // all four calls below.
    for (HMMIO h : {closed, HMMIO{0}, HMMIO{123456789}, HMMIO{sem}}) {
        char buf[8];
        MMIOINFO info{};
        MMMIDIHEADER hdr{};
        // Starts away from 0, so the check below proves that the failed query reset it.
        int32_t got = 5;
        EXPECT_EQ(mmioRead(h, buf, 8), MMIO_ERROR);
        EXPECT_EQ(mmioGetInfo(h, &info, 0), MMIOERR_INVALID_HANDLE);
        EXPECT_EQ(mmioGetHeader(h, &hdr, sizeof hdr, &got, 0, 0), MMIOERR_INVALID_HANDLE);
        EXPECT_EQ(got, 0);
        EXPECT_EQ(mmioClose(h, 0), MMIOERR_INVALID_HANDLE);
    }
    // The semaphore still closes, so mmioClose above refused the foreign handle without destroying
    // it.
    EXPECT_EQ(DosCloseEventSem(sem), NO_ERROR);
    unlink(path.c_str());
}

TEST(Mmio, FilesThatCannotServeAreRefused) {
    const std::string dir = testing::TempDir() + "mmio_dir_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string file = write_temp(smf_bytes(), "refused");
    struct Case {
        std::string name;
        uint32_t flags;
        FOURCC proc;
        uint32_t error;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The write cases name a file that exists, so it is the access that is refused. An empty name
    // counts as a bad parameter, not as a failed open.
    for (const Case &c : {Case{dir + "/missing.mid", MMIO_READ, FOURCC_MIDI, MMIOERR_OPEN_FAILED},
                          Case{dir, MMIO_READ, FOURCC_MIDI, MMIOERR_OPEN_FAILED},
                          Case{fifo, MMIO_READ, FOURCC_MIDI, MMIOERR_OPEN_FAILED},  // must not hang
                          Case{"", MMIO_READ, FOURCC_MIDI, MMIOERR_INVALID_PARAMETER},
                          Case{file, MMIO_WRITE, FOURCC_MIDI, MMIOERR_ACCESS_DENIED},
                          Case{file, MMIO_READWRITE, FOURCC_MIDI, MMIOERR_ACCESS_DENIED},
                          Case{file, MMIO_READ, mmioFOURCC('W', 'A', 'V', 'E'), MMIOERR_INVALID_PROCEDURE}}) {
        MMIOINFO info{};
        info.fccIOProc = c.proc;
        EXPECT_EQ(mmioOpen(c.name.c_str(), &info, c.flags), 0u) << c.name;
        // The return value is 0 for every kind of failure; the reason comes back through info.
        EXPECT_EQ(info.ulErrorRet, c.error) << c.name;
    }
    // With no info there is nowhere to put a reason, so the 0 is all the caller gets.
    EXPECT_EQ(mmioOpen(nullptr, nullptr, MMIO_READ), 0u);
    unlink(fifo.c_str());
    // rmdir works on an empty directory only, so the FIFO has to be unlinked first.
    rmdir(dir.c_str());
    unlink(file.c_str());
}

TEST(Mmio, HeaderOfAFileThatIsNotMidi) {
    struct Case {
        const char *name;
        std::vector<char> bytes;
    };
    // "riff" has 14 bytes, as many as the header in smf_bytes(), so it fails on its contents and
    // not its length; "truncated" has the right tag but stops after 9 bytes.
    for (const Case &c : {Case{"empty", {}}, Case{"riff", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}},
                          Case{"truncated", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}}}) {
        const std::string path = write_temp(c.bytes, c.name);
        HMMIO h = open_midi(path);
        ASSERT_NE(h, 0u) << c.name;  // the reader, not the open, judges the data
        MMMIDIHEADER hdr{};
        int32_t got = -1;
        EXPECT_EQ(mmioGetHeader(h, &hdr, sizeof hdr, &got, 0, 0), MMIOERR_NO_HEADER) << c.name;
        EXPECT_EQ(got, 0);
        mmioClose(h, 0);
        unlink(path.c_str());
    }
    const std::string path = write_temp(smf_bytes(), "short");
    HMMIO h = open_midi(path);
    MMMIDIHEADER hdr{};
    // One byte less than the record needs is refused for its length, although the file itself is
    // good.
    EXPECT_EQ(mmioGetHeader(h, &hdr, 29, nullptr, 0, 0), MMIOERR_INVALID_BUFFER_LENGTH);
    mmioClose(h, 0);
    unlink(path.c_str());
}

TEST(Mmio, RealSongHeader) {
    const std::string dir = std::string(LARKSPIN_TESTDATA) + "/midi";
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    std::string song;
    // readdir promises no order, so whichever song comes first is used, and the checks below are
    // limits that standard MIDI files meet rather than one song's values.
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // The size test keeps size() - 4 from wrapping around on short names, and also skips a
        // file called just ".mid".
        if (n.size() > 4 && (n.substr(n.size() - 4) == ".mid" || n.substr(n.size() - 4) == ".MID")) {
            song = dir + "/" + n;
            break;
        }
    }
    closedir(d);
    ASSERT_FALSE(song.empty());
    HMMIO h = open_midi(song);
    ASSERT_NE(h, 0u) << song;
    MMMIDIHEADER hdr{};
    ASSERT_EQ(mmioGetHeader(h, &hdr, sizeof hdr, nullptr, 0, 0), MMIO_SUCCESS);
    EXPECT_LE(hdr.usFormat, 2);
    EXPECT_GE(hdr.usTracks, 1);
    char tag[4];
    // Here the header query came before any read, and reading must still begin at the first byte.
    ASSERT_EQ(mmioRead(h, tag, 4), 4);
    EXPECT_EQ(std::string(tag, 4), "MThd");
    mmioClose(h, 0);
}
