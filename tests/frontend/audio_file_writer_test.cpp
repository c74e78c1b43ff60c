// The WAVE, AU, AIFF and raw writers, driven as the player drives them
// (open_output, the audio queue, close_output) with a sine of known
// samples; the files are checked with sox, soxi and file, and byte by byte
// where the format fixes them.  Pipes, standard output, header rewrites
// and failing outputs are checked on the descriptors themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "frontend/audio_file_writer.h"
#include "player/output/audio_queue.h"
#include "player/synth/playmidi.h"
#include "test_messages.h"
#include "common/test_tools.h"

namespace {

// The process id keeps test processes that run at the same time apart; within one process each
// caller needs its own tail.
std::string temp_name(const std::string &tail) {
    return testing::TempDir() + "afw_" + std::to_string(getpid()) + "_" + tail;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Returns only what the command prints; its exit status is dropped. Trailing line ends are removed
// so that the result can be compared with a plain string. If the command cannot be started, the
// result is empty.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

bool have_tool(const char *name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The top byte is made unsigned before the shift, because a byte promotes to int and a value of
// 0x80 or more would otherwise run into the sign bit. There is no bounds check: o + 3 must be
// inside the vector.
uint32 le32(const std::vector<uint8> &b, size_t o) {
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32>(b[o + 3]) << 24);
}
uint32 be32(const std::vector<uint8> &b, size_t o) {
    return (static_cast<uint32>(b[o]) << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
}
uint32 be16(const std::vector<uint8> &b, size_t o) { return (b[o] << 8) | b[o + 1]; }

// Left: 440 Hz, right: 660 Hz at half scale; the 16-bit values are exact.
std::vector<int16> sine(int32 rate, int32 channels, int32 frames) {
    // Samples are interleaved by frame, left first; with one channel only the 440 Hz tone is made.
    std::vector<int16> s;
    for (int32 i = 0; i < frames; i++)
        for (int32 c = 0; c < channels; c++)
            s.push_back(static_cast<int16>(std::lround(16000 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate))));
    return s;
}

// Renders the sine through the queue into the writer; the open result.
int render(PlayMode *pm, const std::string &name, int32 rate, int32 enc, const std::vector<int16> &pcm) {
    // The mode owns this copy until the end of the function, where it is freed and the name set to
    // null. A test that later opens the same mode directly has to set a name first.
    pm->name = strdup(name.c_str());
    pm->rate = rate;
    pm->encoding = enc;
    // The queue functions take no mode argument, so the writer has to be installed as the global
    // play_mode while they run.
    PlayMode *saved = play_mode;
    play_mode = pm;
    // The writers are measured on the signal as given: no output effects.
    const int32 saved_reverb = opt_reverb_control;
    opt_reverb_control = 0;
    int rc = pm->open_output();
    if (rc == 0) {
        aq_setup();
        // The channel count is taken from the mode after open_output, which may have changed the
        // encoding.
        const int32 ch = (pm->encoding & ENC_MONO) ? 1 : 2;
        const size_t block = 2048 * ch;
        for (size_t i = 0; i < pcm.size(); i += block) {
            std::vector<int32> buf;
            // Scales each sample up by 2^13: 16000 becomes 131072000, and even -32768 only reaches
            // -2^28, well inside 32 bits. The exact 16-bit comparison in the file test depends on
            // the queue taking the same factor out again.
            for (size_t j = i; j < std::min(pcm.size(), i + block); j++) buf.push_back(pcm[j] * 8192);
            // aq_add counts frames, not samples, hence the division by the channel count; the last
            // block may be shorter than 2048 frames.
            if (aq_add(buf.data(), static_cast<int32>(buf.size() / ch)) != 0) rc = -1;
        }
        // The flush has to come before close_output, while the writer can still take what the
        // queue holds.
        aq_flush(0);
        pm->close_output();
    }
    // Runs after a failed open as well, so one failing case does not leave its mode or effect
    // setting to the next.
    play_mode = saved;
    opt_reverb_control = saved_reverb;
    free(const_cast<char *>(pm->name));
    pm->name = nullptr;
    return rc;
}

// Has sox turn any of the formats into headerless little-endian 16-bit samples, which the memcpy
// reads as they are on a little-endian host. If sox fails, no file appears and the result is
// empty, which the caller's size check reports.
std::vector<int16> decode_with_sox(const std::string &path) {
    const std::string raw = path + ".decoded";
    run("sox " + path + " -t raw -e signed -b 16 -L " + raw + " 2>&1");
    std::vector<uint8> b = read_file(raw);
    std::remove(raw.c_str());
    std::vector<int16> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// One format to write and what the tools should say about it. The soxi strings must match exactly,
// while file_says need only occur somewhere in the output of file.
struct FileCase {
    const char *label;
    PlayMode *pm;
    int32 rate, enc;
    const char *ext, *soxi_type, *soxi_encoding, *file_says;
    int bits;
};

// The enc column is what the test asks for, not always what is written: au8 asks for ENC_MONO
// without ENC_SIGNED, yet the file must be reported as signed.
const FileCase file_cases[] = {
    {"wav16stereo", &wave_play_mode, 44100, ENC_SIGNED | ENC_16BIT, "wav", "wav", "Signed Integer PCM", "WAVE audio", 16},
    {"wav16mono", &wave_play_mode, 22050, ENC_MONO | ENC_SIGNED | ENC_16BIT, "wav", "wav", "Signed Integer PCM", "WAVE audio", 16},
    {"wav8", &wave_play_mode, 11025, 0, "wav", "wav", "Unsigned Integer PCM", "WAVE audio", 8},
    {"wavulaw", &wave_play_mode, 8000, ENC_MONO | ENC_ULAW, "wav", "wav", "u-law", "WAVE audio", 8},
    {"wavalaw", &wave_play_mode, 8000, ENC_ALAW, "wav", "wav", "A-law", "WAVE audio", 8},
    {"auulaw", &au_play_mode, 8000, ENC_MONO | ENC_ULAW, "au", "au", "u-law", "Sun/NeXT audio data", 8},
    {"aualaw", &au_play_mode, 16000, ENC_ALAW, "au", "au", "A-law", "Sun/NeXT audio data", 8},
    {"au16", &au_play_mode, 32000, ENC_SIGNED | ENC_16BIT, "au", "au", "Signed Integer PCM", "Sun/NeXT audio data", 16},
    {"au8", &au_play_mode, 22050, ENC_MONO, "au", "au", "Signed Integer PCM", "Sun/NeXT audio data", 8},
    {"aiff16", &aiff_play_mode, 44100, ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, "aiff", "aiff", "Signed Integer PCM", "AIFF audio", 16},
    {"aiff16mono", &aiff_play_mode, 48000, ENC_MONO | ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP, "aiff", "aiff", "Signed Integer PCM", "AIFF audio", 16},
    {"aiff8", &aiff_play_mode, 22050, ENC_SIGNED, "aiff", "aiff", "Signed Integer PCM", "AIFF audio", 8},
};

class WrittenFile : public testing::TestWithParam<FileCase> {};

TEST_P(WrittenFile, ToolsAgreeWithHeaderSizeAndSound) {
    if (!have_tool("sox") || !have_tool("soxi") || !have_tool("file")) TEST_TOOL_MISSING("sox, soxi or file missing");
    const FileCase &c = GetParam();
    MessageCapture cap;
    const int32 ch = (c.enc & ENC_MONO) ? 1 : 2;
    // At 44100 Hz this is 33075 + 17 = 33092 frames, or 16 blocks of 2048 and 324 frames left
    // over.
    const int32 frames = c.rate * 3 / 4 + 17;  // a partial last block
    const std::vector<int16> pcm = sine(c.rate, ch, frames);
    const std::string path = temp_name(std::string(c.label) + "." + c.ext);
    ASSERT_EQ(render(c.pm, path, c.rate, c.enc, pcm), 0);
    EXPECT_EQ(c.pm->fd, -1);
    // A regular file can be rewound, so the sizes must go in without the warning.
    EXPECT_EQ(cap.count("Can't make valid header"), 0);

    EXPECT_EQ(run("soxi -t " + path), c.soxi_type);
    EXPECT_EQ(run("soxi -r " + path), std::to_string(c.rate));
    EXPECT_EQ(run("soxi -c " + path), std::to_string(ch));
    EXPECT_EQ(run("soxi -s " + path), std::to_string(frames));
    EXPECT_EQ(run("soxi -e " + path), c.soxi_encoding);
    EXPECT_EQ(run("soxi -b " + path), std::to_string(c.bits));
    EXPECT_NE(run("file -b " + path).find(c.file_says), std::string::npos) << run("file -b " + path);

    const std::vector<uint8> bytes = read_file(path);
    // The number of sound bytes: for wav16stereo 33092 * 2 * 2 = 132368. The u-law and A-law rows
    // have bits 8 and so count one byte per sample.
    const uint64 data = static_cast<uint64>(frames) * ch * (c.bits / 8);
    if (c.pm == &wave_play_mode) {
        // The header takes 44 bytes. The size at offset 4 leaves out the first 8 bytes of the
        // file, so it is data + 36; the one at offset 40 covers the sound alone.
        ASSERT_EQ(bytes.size(), 44 + data);
        EXPECT_EQ(le32(bytes, 4), data + 36);
        EXPECT_EQ(le32(bytes, 40), data);
    } else if (c.pm == &au_play_mode) {
        // The fixed 24-byte header is followed by the file's path as a text note, so the offset of
        // the sound, stored at 4, varies with the length of the path.
        ASSERT_EQ(bytes.size(), 24 + path.size() + data);
        EXPECT_EQ(be32(bytes, 4), 24 + path.size());
        EXPECT_EQ(be32(bytes, 8), data);
        EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 24 + path.size()), path);
    } else {
        // Here the header is 54 bytes and the outer size again leaves out 8, giving data + 46.
        // Offset 22 counts frames, not bytes, and the sound chunk's size at 42 includes 8 bytes of
        // its own fields ahead of the samples.
        ASSERT_EQ(bytes.size(), 54 + data);
        EXPECT_EQ(be32(bytes, 4), data + 46);
        EXPECT_EQ(be32(bytes, 22), static_cast<uint32>(frames));
        EXPECT_EQ(be32(bytes, 42), data + 8);
    }

    // The decoded sound is the sine: exact for 16-bit, to the step of the
    // coding otherwise.
    const std::vector<int16> got = decode_with_sox(path);
    ASSERT_EQ(got.size(), pcm.size());
    int worst = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        int want = pcm[i];
        // Linear 8-bit keeps only the top byte, rounding down: 1000 becomes 768 and -1000 becomes
        // -1024.
        if (c.bits == 8 && !(c.enc & (ENC_ULAW | ENC_ALAW))) want = (want >> 8) << 8;
        const int err = std::abs(got[i] - want);
        // The step of both laws grows with the level, so the tolerance does too: 40 near zero,
        // 1000 + 40 at the peak of 16000. Linear formats get none.
        const int allowed = (c.enc & (ENC_ULAW | ENC_ALAW)) ? std::abs(want) / 16 + 40 : 0;
        // Keeps the largest excess over the tolerance, starting from zero; it turns positive as
        // soon as one sample is too far off.
        worst = std::max(worst, err - allowed);
    }
    EXPECT_LE(worst, 0) << c.label;
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenFile, testing::ValuesIn(file_cases),
                         [](const testing::TestParamInfo<FileCase> &i) { return std::string(i.param.label); });

TEST(AudioFileWriter, RawBytesEqualTheWaveData) {
    const std::vector<int16> pcm = sine(32000, 2, 5000);
    const std::string wav = temp_name("same.wav"), raw = temp_name("same.raw");
    ASSERT_EQ(render(&wave_play_mode, wav, 32000, ENC_SIGNED | ENC_16BIT, pcm), 0);
    ASSERT_EQ(render(&raw_play_mode, raw, 32000, ENC_SIGNED | ENC_16BIT, pcm), 0);
    const std::vector<uint8> w = read_file(wav), r = read_file(raw);
    // No header at all: 10000 samples must give exactly 20000 bytes.
    ASSERT_EQ(r.size(), pcm.size() * 2);
    // Past its 44 header bytes the WAVE file must hold the same bytes as the raw one.
    EXPECT_EQ(std::vector<uint8>(w.begin() + 44, w.end()), r);
    EXPECT_EQ(raw_play_mode.fd, -1);
    std::remove(wav.c_str());
    std::remove(raw.c_str());
}

TEST(AudioFileWriter, WaveHeaderIsRewrittenEvery128KiBAndAtClose) {
    MessageCapture cap;
    const std::string path = temp_name("rewrite.wav");
    // The mode only borrows this pointer, so the name is set back to a literal before path goes
    // out of scope.
    wave_play_mode.name = path.c_str();
    wave_play_mode.encoding = ENC_SIGNED | ENC_16BIT;
    ASSERT_EQ(wave_play_mode.open_output(), 0);
    std::vector<char> block(8192, 1);
    auto sizes_now = [&] {
        const std::vector<uint8> h = read_file(path);  // the writer's descriptor is write-only
        return std::make_pair(le32(h, 4), le32(h, 40));
    };
    // Until the first rewrite both size fields hold the placeholder 0xFFFFFFFF.
    EXPECT_EQ(sizes_now(), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    // Fifteen blocks make 122880 bytes, one block short of 131072, so the placeholders must still
    // be there; the sixteenth block triggers the rewrite.
    for (int i = 0; i < 15; i++) ASSERT_EQ(wave_play_mode.output_data(block.data(), 8192), 8192);
    EXPECT_EQ(sizes_now(), std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu));
    ASSERT_EQ(wave_play_mode.output_data(block.data(), 8192), 8192);
    EXPECT_EQ(sizes_now(), std::make_pair(131072u + 36, 131072u));
    for (int i = 0; i < 8; i++) wave_play_mode.output_data(block.data(), 8192);  // 196608
    ASSERT_EQ(wave_play_mode.output_data(block.data(), 3392), 3392);               // 200000
    // Only 68928 bytes have followed the last rewrite, so the header still gives the old size
    // although the file has grown.
    EXPECT_EQ(sizes_now(), std::make_pair(131072u + 36, 131072u));
    wave_play_mode.close_output();
    const std::vector<uint8> b = read_file(path);
    // Closing writes the final sizes in place; the file is 44 + 200000 bytes, with nothing added
    // by the rewrites.
    ASSERT_EQ(b.size(), 200044u);
    EXPECT_EQ(le32(b, 4), 200036u);
    EXPECT_EQ(le32(b, 40), 200000u);
    EXPECT_EQ(cap.count("Update RIFF WAVE header (size=131072)"), 1);
    EXPECT_EQ(cap.count("Update RIFF WAVE header (size=200000)"), 1);
    wave_play_mode.name = "output.wav";
    std::remove(path.c_str());
}

// Runs the writer on standard output replaced by the descriptor; returns
// whether standard output was still open after close_output.
bool write_to_stdout(PlayMode *pm, int fd, size_t bytes) {
    // Text still buffered by the test program would otherwise come out in the replaced output.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    pm->name = "-";
    bool ok = pm->open_output() == 0;
    std::vector<char> block(8192, 3);
    // Stops at the first failed write; the last block is cut to the bytes that remain.
    for (size_t done = 0; ok && done < bytes; done += 8192)
        ok = pm->output_data(block.data(), static_cast<int32>(std::min<size_t>(8192, bytes - done))) != -1;
    pm->close_output();
    // F_GETFD fails on a closed descriptor. The writer has to forget its descriptor, setting fd to
    // -1, without closing standard output, which it did not open.
    const bool still_open = fcntl(STDOUT_FILENO, F_GETFD) != -1 && pm->fd == -1;
    // Standard output is put back before anything is asserted, because gtest prints its messages
    // there.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return ok && still_open;
}

TEST(AudioFileWriter, PipeKeepsPlaceholdersWithOneWarning) {
    MessageCapture cap;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::vector<uint8> got;
    // The 300000 bytes are more than a pipe normally holds, so without a reader running alongside,
    // the writer would block for good.
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
    });
    au_play_mode.encoding = ENC_MONO | ENC_ULAW;
    const bool ok = write_to_stdout(&au_play_mode, p[1], 300000);
    // The reader sees the end of the data only when the last write end is closed. write_to_stdout
    // has already dropped its copy, so this close lets the join return.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_TRUE(ok);
    // 24 fixed bytes, then the 8 characters of "(stdout)" in place of a path, then the sound.
    ASSERT_EQ(got.size(), 24 + 8 + 300000u);
    EXPECT_EQ(be32(got, 4), 32u);  // "(stdout)"
    EXPECT_EQ(be32(got, 8), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(got.begin() + 24, got.begin() + 32), "(stdout)");
    EXPECT_EQ(cap.count("Warning: -: Illegal seek: Can't make valid header"), 1);
    au_play_mode.name = "output.au";
}

TEST(AudioFileWriter, StdoutRedirectedToAFileGetsItsSizes) {
    MessageCapture cap;
    const std::string path = temp_name("stdout.aiff");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "prefix", 6), 6);  // the header starts where the output stands
    aiff_play_mode.encoding = ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP;
    EXPECT_TRUE(write_to_stdout(&aiff_play_mode, fd, 10000));
    close(fd);
    const std::vector<uint8> b = read_file(path);
    ASSERT_EQ(b.size(), 6 + 54 + 10000u);
    // Offsets in the file are shifted by the 6 prefix bytes, but the sizes are not: 10000 + 46,
    // then 10000 / 4 = 2500 stereo frames, then 10000 + 8.
    EXPECT_EQ(be32(b, 6 + 4), 10046u);
    EXPECT_EQ(be32(b, 6 + 22), 2500u);
    EXPECT_EQ(be32(b, 6 + 42), 10008u);
    EXPECT_EQ(cap.count("Can't make valid header"), 0);

    // An appending descriptor cannot place the sizes: they stay, with a warning.
    const int afd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(afd, 0);
    EXPECT_TRUE(write_to_stdout(&aiff_play_mode, afd, 100));
    close(afd);
    const std::vector<uint8> a = read_file(path);
    // With O_APPEND each write lands at the end whatever the file position, so a header rewrite
    // would add bytes instead of replacing them. The exact length shows that none was written.
    ASSERT_EQ(a.size(), b.size() + 54 + 100);
    EXPECT_EQ(std::vector<uint8>(a.begin(), a.begin() + b.size()), b);
    EXPECT_EQ(be32(a, b.size() + 4), 0xFFFFFFFFu);
    // The capture spans both runs, so the one warning belongs to the appending run.
    EXPECT_EQ(cap.count("Can't make valid header"), 1);
    aiff_play_mode.name = "output.aiff";
    std::remove(path.c_str());
}

TEST(AudioFileWriter, OpenAndWriteFailuresAreReported) {
    MessageCapture cap;
    const std::string missing = temp_name("no/such/dir.wav");
    wave_play_mode.name = missing.c_str();
    EXPECT_EQ(wave_play_mode.open_output(), -1);
    EXPECT_EQ(wave_play_mode.fd, -1);
    EXPECT_EQ(cap.count(missing + ": No such file or directory"), 1);

    // On Linux this device accepts an open and fails every write with "No space left on device";
    // where it does not exist, these checks are left out.
    if (access("/dev/full", W_OK) == 0) {
        au_play_mode.name = "/dev/full";
        // The AU writer puts out its header while opening, so the full device already fails there,
        // and the descriptor must not stay behind.
        EXPECT_EQ(au_play_mode.open_output(), -1);
        EXPECT_EQ(au_play_mode.fd, -1);
        EXPECT_EQ(cap.count("/dev/full: write: No space left on device"), 1);

        raw_play_mode.name = "/dev/full";
        // Raw output has no header, so opening succeeds and the first data write is what fails.
        // Its message lacks the "write:" part, so the count below does not pick up the AU message.
        ASSERT_EQ(raw_play_mode.open_output(), 0);
        char data[16] = {};
        EXPECT_EQ(raw_play_mode.output_data(data, 16), -1);
        EXPECT_EQ(cap.count("/dev/full: No space left on device"), 1);
        raw_play_mode.close_output();
        EXPECT_EQ(raw_play_mode.fd, -1);
    }
    char data[4] = {};
    EXPECT_EQ(aiff_play_mode.output_data(data, 4), -1);  // not open
    // With nothing open, a discard succeeds as there is nothing to drop, while a flush reports
    // failure.
    EXPECT_EQ(aiff_play_mode.acntl(OUT_REQ_DISCARD, nullptr), 0);
    EXPECT_EQ(aiff_play_mode.acntl(OUT_REQ_FLUSH, nullptr), -1);
    wave_play_mode.name = "output.wav";
    au_play_mode.name = "output.au";
    raw_play_mode.name = "output.raw";
}

TEST(AudioFileWriter, NewFileHasNormalPermissions) {
    const std::string path = temp_name("perm.raw");
    // A fixed mask makes the result predictable: 0666 without 022 is 0644. The mask belongs to the
    // whole process, so the old one is put back.
    const mode_t old = umask(022);
    raw_play_mode.name = path.c_str();
    ASSERT_EQ(raw_play_mode.open_output(), 0);
    raw_play_mode.close_output();
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    raw_play_mode.name = "output.raw";
    std::remove(path.c_str());
}

TEST(AudioFileWriter, AiffIsAlwaysSignedBigEndian) {
    const struct {
        int32 enc, want;
        const char *notice;
    } cases[] = {
        {ENC_ULAW, ENC_SIGNED, "Notice: Audio encoding is changed `U-law' to `8bit'"},
        {ENC_SIGNED | ENC_16BIT, ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP,
         "Notice: Audio encoding is changed `16bit' to `16bit (swap)'"},
        {ENC_16BIT | ENC_BYTESWAP, ENC_SIGNED | ENC_16BIT | ENC_BYTESWAP,
         "Notice: Audio encoding is changed `unsigned 16bit (swap)' to `16bit (swap)'"},
        {0, ENC_SIGNED, "Notice: Audio encoding is changed `unsigned 8bit' to `8bit'"},
    };
    const std::string path = temp_name("enc.aiff");
    for (const auto &c : cases) {
        // A new capture for each case, so that the count of one refers to this case's notice
        // alone.
        MessageCapture cap;
        aiff_play_mode.name = path.c_str();
        aiff_play_mode.encoding = c.enc;
        aiff_play_mode.rate = 44100;
        ASSERT_EQ(aiff_play_mode.open_output(), 0);
        aiff_play_mode.close_output();
        // open_output stores the encoding it settled on back into the mode, where callers read it.
        EXPECT_EQ(aiff_play_mode.encoding, c.want);
        EXPECT_EQ(cap.count(c.notice), 1) << c.notice;
        const std::vector<uint8> b = read_file(path);
        // No samples were written, so the file is the header alone.
        ASSERT_EQ(b.size(), 54u);
        EXPECT_EQ(be16(b, 26), (c.want & ENC_16BIT) ? 16u : 8u);
        const std::vector<uint8> rate(b.begin() + 28, b.begin() + 38);
        // The rate is an 80-bit extended float: exponent 0x400E is 16383 + 15, and the mantissa
        // starts with 0xAC44, which is 44100 with its top bit already set.
        EXPECT_EQ(rate, (std::vector<uint8>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    }
    aiff_play_mode.name = "output.aiff";
    std::remove(path.c_str());
}

TEST(AudioFileWriter, WaveHeaderFieldsForLaws) {
    const struct {
        int32 enc;
        uint32 format, channels, align, bits;
    } cases[] = {
        {ENC_MONO | ENC_ULAW, 7, 1, 1, 8},
        {ENC_ULAW, 7, 2, 2, 8},
        {ENC_MONO | ENC_ALAW, 6, 1, 1, 8},
        {ENC_SIGNED | ENC_16BIT, 1, 2, 4, 16},
        {ENC_MONO | ENC_16BIT | ENC_BYTESWAP, 1, 1, 2, 16},  // becomes signed little-endian
    };
    const std::string path = temp_name("fields.wav");
    for (const auto &c : cases) {
        MessageCapture cap;
        wave_play_mode.name = path.c_str();
        wave_play_mode.encoding = c.enc;
        wave_play_mode.rate = 8000;
        ASSERT_EQ(wave_play_mode.open_output(), 0);
        wave_play_mode.close_output();
        const std::vector<uint8> b = read_file(path);
        ASSERT_EQ(b.size(), 44u);
        EXPECT_EQ(b[20] | (b[21] << 8), static_cast<int>(c.format));
        EXPECT_EQ(b[22] | (b[23] << 8), static_cast<int>(c.channels));
        // Bytes per second are the rate times the bytes per frame: 8000 * 4 = 32000 for 16-bit
        // stereo.
        EXPECT_EQ(le32(b, 28), 8000 * c.align);
        EXPECT_EQ(b[32] | (b[33] << 8), static_cast<int>(c.align));
        EXPECT_EQ(b[34] | (b[35] << 8), static_cast<int>(c.bits));
        // With no sound bytes the outer size is just the 36 header bytes that follow it.
        EXPECT_EQ(le32(b, 4), 36u);
        EXPECT_EQ(le32(b, 40), 0u);
    }
    // Left by the last case: the byte swap is gone and the sign flag has been added.
    EXPECT_EQ(wave_play_mode.encoding, ENC_MONO | ENC_SIGNED | ENC_16BIT);
    wave_play_mode.name = "output.wav";
    std::remove(path.c_str());
}

TEST(AudioFileWriter, SizesSaturateAt4GiB) {
    // Cut to 32 bits, this sum would wrap to 35 and 2^33 would wrap to 0; both must stick at the
    // maximum instead.
    EXPECT_EQ(saturate_size32(0xFFFFFFFFull + 36), 0xFFFFFFFFu);
    EXPECT_EQ(saturate_size32(1ull << 33), 0xFFFFFFFFu);
    EXPECT_EQ(saturate_size32(200036), 200036u);
}

// A volatile sig_atomic_t is the kind of object a signal handler may write and ordinary code may
// then read.
volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }

TEST(AudioFileWriter, WriteInterruptedBySignalIsRetried) {
    MessageCapture cap;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Fill the pipe so the writer's next write blocks.
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    std::vector<char> fill(4096, 0);
    size_t filled = 0;
    ssize_t n;
    while ((n = write(p[1], fill.data(), fill.size())) > 0) filled += static_cast<size_t>(n);
    // Back to blocking mode: the write under test has to wait in the kernel for the signal to find
    // it there.
    fcntl(p[1], F_SETFL, 0);

    struct sigaction sa = {}, old_sa;
    sa.sa_handler = on_alarm;  // no SA_RESTART: the blocked write ends with EINTR
    sigaction(SIGALRM, &sa, &old_sa);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    // A new thread inherits the mask, so SIGALRM is blocked before the reader starts and unblocked
    // here afterwards. That leaves this thread, the one that sits in the write, to receive the
    // alarm.
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);  // the reader does not take it
    size_t got = 0;
    std::thread reader([&] {
        // The reader starts draining after 300 ms and the alarm comes at 100 ms, so the alarm
        // arrives while the pipe is still full.
        usleep(300000);
        char buf[65536];
        ssize_t r;
        while ((r = read(p[0], buf, sizeof buf)) > 0) got += static_cast<size_t>(r);
    });
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    // The zero interval makes the timer fire once only.
    struct itimerval it = {{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &it, nullptr);

    // Opening the pipe by this name gives the writer a descriptor of its own, which close_output
    // closes; p[1] still has to be closed separately before the reader sees the end.
    const std::string name = "/proc/self/fd/" + std::to_string(p[1]);
    raw_play_mode.name = name.c_str();
    ASSERT_EQ(raw_play_mode.open_output(), 0);
    std::vector<char> data(100000, 7);
    EXPECT_EQ(raw_play_mode.output_data(data.data(), 100000), 100000);
    raw_play_mode.close_output();
    close(p[1]);
    reader.join();
    close(p[0]);
    sigaction(SIGALRM, &old_sa, nullptr);
    // Exactly the filler plus the data: the retry neither lost bytes nor sent any twice.
    EXPECT_EQ(got, filled + 100000);
    EXPECT_EQ(alarms, 1);  // the write was interrupted once
    // An interrupted write is not an error, so no message may appear.
    EXPECT_TRUE(captured_messages().empty());
    raw_play_mode.name = "output.raw";
}

}  // namespace
