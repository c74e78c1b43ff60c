// The output ring.  The writer (worker thread) and the callback (mixer
// thread) share the ring counters under one short lock; the event
// semaphore only wakes the writer.  No lock is held while a mixer command
// runs, because a mixer STOP waits for a callback that is running.
#include "lib_dart_output.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "command_queue.h"
#include "core/sample_pack.h"
#include "cue_points.h"
#include "lib_records.h"
#include "platform/kernel.h"
#include "platform/media.h"

namespace {
constexpr int32_t RING_ROOM = 100;
constexpr int32_t FRAMES_PER_BUFFER = 2048;
constexpr int32_t BOOST = 30;

MCI_AMP_OPEN_PARMS AmpOpenParms;
MCI_MIXSETUP_PARMS MixSetupParms;
MCI_BUFFER_PARMS BufferParms;
MCI_MIX_BUFFER Buffers[RING_ROOM];
std::atomic<uint16_t> amp_device{0};

std::mutex ring_lock;  // numout, blocking, flushing, hipri
int32_t max_buffers = 0, buffcount = 0, numout = 0;
bool blocking = false, flushing = false, hipri = false, isplaying = false;
int32_t gohigh = 0, offhigh = 0;
std::atomic<HEV> sem{0};  // also posted by callers, to wake the writer
TID threadID = 0;
bool output_ready = false;  // the ring was allocated
// Why the amp-mixer could not be set up (0: it was), and the first buffer
// it could not play since the play began: the worker fails the commands
// they concern instead of playing silence.
std::atomic<ULONG> open_failure{0}, write_failure{0};

void error(ULONG code) {
    char text[80];
    mciGetErrorString(code, text, sizeof text);
    ctl->cmsg(LCMSG_ERROR, LVERB_NORMAL, "MMOS/2 error: %s", text);
}

void check(ULONG rc) {
    if (rc & 0xFFFF) error(rc);
}

bool boost_on() { return dart_play_mode.extra_param[1] != 0; }

// Under ring_lock.
void raise_writer() {
    hipri = true;
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, BOOST, threadID);
}
void lower_writer() {
    hipri = false;
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -BOOST, threadID);
}

int32_t MyEvent(ULONG status, MCI_MIX_BUFFER *buffer, ULONG flags) {
    if ((flags & MIX_STREAM_ERROR) && status != ERROR_DEVICE_UNDERRUN && buffer) {
        // Released unplayed: the position stays where the audio stopped.
        ULONG none = 0;
        write_failure.compare_exchange_strong(none, status);
        std::lock_guard<std::mutex> g(ring_lock);
        if (numout > 0) numout--;
        if (blocking || (flushing && numout == 0)) {
            DosPostEventSem(sem);
            blocking = false;
        }
        return 0;
    }
    if ((flags & MIX_STREAM_ERROR) && status == ERROR_DEVICE_UNDERRUN) {
        std::lock_guard<std::mutex> g(ring_lock);
        if (!hipri && !flushing && boost_on()) raise_writer();
        if (flushing) {
            DosPostEventSem(sem);
            blocking = false;
        }
    }
    if ((flags & MIX_WRITE_COMPLETE) && buffer) {
        position_step(buffer->ulBufferLength);
        std::lock_guard<std::mutex> g(ring_lock);
        if (numout > 0) numout--;
        if (numout < gohigh && !hipri && !flushing && boost_on()) raise_writer();
        if (blocking || (flushing && numout == 0)) {
            DosPostEventSem(sem);
            blocking = false;
        }
    }
    return 0;
}

int32_t open_output() {
    {
        std::lock_guard<std::mutex> g(ring_lock);
        buffcount = numout = 0;
        blocking = flushing = hipri = isplaying = false;
    }
    output_ready = false;
    write_failure = 0;
    AmpOpenParms = MCI_AMP_OPEN_PARMS{};
    AmpOpenParms.pszDeviceType = MCI_DEVTYPE_AUDIO_AMPMIX;
    AmpOpenParms.pszElementName = getenv("LARKSPIN_AUDIO_SINK");
    ULONG rc = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID, &AmpOpenParms, 0);
    check(rc);
    if ((rc & 0xFFFF) == 0) amp_device = AmpOpenParms.usDeviceID;

    int32_t &enc = dart_play_mode.encoding;
    enc &= ~(LPE_ULAW | LPE_BYTESWAP);
    if (enc & LPE_16BIT)
        enc |= LPE_SIGNED;
    else
        enc &= ~LPE_SIGNED;
    const int32_t channels = (enc & LPE_MONO) ? 1 : 2, bytes = (enc & LPE_16BIT) ? 2 : 1;

    MixSetupParms = MCI_MIXSETUP_PARMS{.hwndCallback = 0,
                                       .ulBitsPerSample = static_cast<ULONG>(bytes * 8),
                                       .ulFormatTag = MCI_WAVE_FORMAT_PCM,
                                       .ulSamplesPerSec = static_cast<ULONG>(dart_play_mode.rate),
                                       .ulChannels = static_cast<ULONG>(channels),
                                       .ulFormatMode = MCI_PLAY_MODE,
                                       .ulDeviceType = MCI_DEVTYPE_WAVEFORM_AUDIO,
                                       .ulMixHandle = 0,
                                       .pmixWrite = nullptr,
                                       .pmixEvent = MyEvent};
    ULONG setup = mciSendCommand(amp_device, MCI_MIXSETUP, MCI_WAIT | MCI_MIXSETUP_INIT, &MixSetupParms, 0);
    check(setup);

    max_buffers = std::clamp(dart_play_mode.extra_param[0], 1, RING_ROOM);
    if (max_buffers <= 9)
        dart_play_mode.extra_param[1] = 0;
    else {
        gohigh = max_buffers / 4;
        offhigh = max_buffers / 2;
    }
    BufferParms = MCI_BUFFER_PARMS{};
    BufferParms.ulStructure = 32;
    BufferParms.ulNumBuffers = static_cast<ULONG>(max_buffers);
    BufferParms.ulBufferSize = static_cast<ULONG>(FRAMES_PER_BUFFER * channels * bytes);
    BufferParms.pBufList = Buffers;
    ULONG alloc = mciSendCommand(amp_device, MCI_BUFFER, MCI_WAIT | MCI_ALLOCATE_MEMORY, &BufferParms, 0);
    check(alloc);
    output_ready = (rc & 0xFFFF) == 0 && (setup & 0xFFFF) == 0 && (alloc & 0xFFFF) == 0;
    open_failure = (rc & 0xFFFF) ? (rc & 0xFFFF) : (setup & 0xFFFF) ? (setup & 0xFFFF) : (alloc & 0xFFFF);

    HEV created = 0;
    DosCreateEventSem(nullptr, &created, 0, 1);
    sem = created;
    TIB *tib;
    PIB *pib;
    DosGetInfoBlocks(&tib, &pib);
    threadID = tib->tib_ptib2->tib2_ultid;
    return 0;
}

void output_data(int32_t *buf, int32_t count) {
    // After a refused buffer nothing more is written: the engine's next
    // poll ends the play.
    if (write_failure) return;
    count = std::clamp(count, 0, FRAMES_PER_BUFFER);
    {
        std::unique_lock<std::mutex> g(ring_lock);
        while (numout >= max_buffers) {
            uint32_t posts;
            DosResetEventSem(sem, &posts);
            blocking = true;
            g.unlock();
            // A paused mixer finishes nothing: a command that ends the play
            // must still get through to the engine.  One queued after the
            // reset posts sem, so none is missed.
            if (pause_interrupted()) return;
            // Bounded, so a mixer that stopped calling back cannot hold the
            // writer for ever; the count is looked at again each time.
            DosWaitEventSem(sem, 1000);
            g.lock();
        }
        if (numout > offhigh && hipri) lower_writer();
    }
    if (!output_ready) return;
    MCI_MIX_BUFFER &b = Buffers[buffcount];
    const int32_t values = (dart_play_mode.encoding & LPE_MONO) ? count : count * 2;
    if (dart_play_mode.encoding & LPE_16BIT) {
        s32copytos16(buf, values, static_cast<int16_t *>(b.pBuffer));
        b.ulBufferLength = static_cast<ULONG>(values * 2);
    } else {
        s32copytou8(buf, values, static_cast<uint8_t *>(b.pBuffer));
        b.ulBufferLength = static_cast<ULONG>(values);
    }
    // A command that ends the play while paused drops this buffer.
    if (!pause_gate()) return;
    if (int32_t refused = MixSetupParms.pmixWrite(MixSetupParms.ulMixHandle, &b, 1)) {
        ULONG none = 0;
        write_failure.compare_exchange_strong(none, static_cast<ULONG>(refused));
        return;
    }
    buffcount = (buffcount + 1) % max_buffers;
    {
        std::lock_guard<std::mutex> g(ring_lock);
        numout++;
    }
    if (!isplaying) {
        MCI_GENERIC_PARMS p{0};
        check(mciSendCommand(amp_device, MCI_PLAY, 0, &p, 0));
        isplaying = true;
    }
}

void flush_output() {
    {
        std::lock_guard<std::mutex> g(ring_lock);
        flushing = true;
        isplaying = false;
    }
    // Time paused does not count against the limit, and a command that
    // ends the play while paused is handed to the engine's poll.  The
    // semaphore is reset with the count looked at, so neither the last
    // completion nor a command's wake is missed.
    for (int32_t waited = 0;;) {
        {
            std::lock_guard<std::mutex> g(ring_lock);
            if (numout == 0) break;
            uint32_t posts;
            DosResetEventSem(sem, &posts);
        }
        if (is_paused()) {
            if (pause_interrupted()) {
                int32_t value;
                ctl->read(&value);
                break;
            }
            DosWaitEventSem(sem, 1000);
            continue;
        }
        if (DosWaitEventSem(sem, 50) == ERROR_TIMEOUT && (waited += 50) >= 6000) {
            ctl->cmsg(LCMSG_WARNING, LVERB_NORMAL, "Output Flush timed out");
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(ring_lock);
        flushing = false;
        if (hipri) lower_writer();
    }
    MCI_GENERIC_PARMS p{0};
    check(mciSendCommand(amp_device, MCI_STOP, MCI_WAIT, &p, 0));
    std::lock_guard<std::mutex> g(ring_lock);
    numout = 0;
}

void purge_output() {
    MCI_GENERIC_PARMS p{0};
    check(mciSendCommand(amp_device, MCI_STOP, MCI_WAIT, &p, 0));
    isplaying = false;
    std::lock_guard<std::mutex> g(ring_lock);
    if (hipri) lower_writer();
    numout = 0;
}

void close_output() {
    DosCloseEventSem(sem.exchange(0));
    MCI_GENERIC_PARMS p{0};
    check(mciSendCommand(amp_device, MCI_BUFFER, MCI_WAIT | MCI_DEALLOCATE_MEMORY, &BufferParms, 0));
    check(mciSendCommand(amp_device, MCI_CLOSE, MCI_WAIT, &p, 0));
    amp_device = 0;
    output_ready = false;
}
}  // namespace

void s32copytos16(const int32_t *samples, int32_t count, int16_t *dest) { mix_pack_s16(samples, count, dest); }

void s32copytou8(const int32_t *samples, int32_t count, uint8_t *dest) {
    for (int32_t i = 0; i < count; i++) dest[i] = static_cast<uint8_t>(mix_clip8(samples[i]) ^ 0x80);
}

uint16_t dart_device_id() { return amp_device.load(); }

uint32_t dart_open_failure() { return open_failure.load(); }

uint32_t dart_write_failure() { return write_failure.load(); }

void dart_clear_write_failure() { write_failure = 0; }

void wake_output_writer() {
    if (HEV s = sem.load()) DosPostEventSem(s);
}

void install_dart_output() {
    dart_play_mode.rate = 22050;
    dart_play_mode.encoding = LPE_SIGNED | LPE_16BIT;
    dart_play_mode.fd = -1;
    const int32_t extra[5] = {40, 1, 0, 0, 0};
    memcpy(dart_play_mode.extra_param, extra, sizeof extra);
    dart_play_mode.id_name = "OS/2 DART output";
    dart_play_mode.id_character = 'd';
    dart_play_mode.name = "";
    dart_play_mode.open_output = open_output;
    dart_play_mode.close_output = close_output;
    dart_play_mode.output_data = output_data;
    dart_play_mode.flush_output = flush_output;
    dart_play_mode.purge_output = purge_output;
}
