// The player thread copies each converted block into the next ring buffer
// and hands it to the mixer; the mixer's thread calls MyEvent when a buffer
// has played.  The counters they share are atomics, and the writer checks
// again after announcing that it waits, so a completion that lands between
// its decision and its wait still wakes it.
#include "frontend/dart_output.h"

#include <atomic>
#include <cstring>

#include "platform/kernel.h"
#include "platform/media.h"
#include "player/output/audio_queue.h"
#include "support/memory.h"

static int open_output(void);
static void close_output(void);
static int output_data(char *buf, int32 bytes);
static int acntl(int request, void *arg);

// Starts as 16-bit signed PCM at 32000 Hz. extra_param[0] is the ring size, 40 buffers here, and
// extra_param[1] switches the priority boost on. open_output writes back into the encoding and
// both parameters.
PlayMode dart_play_mode = {32000, ENC_SIGNED | ENC_16BIT, MODE_PCM | MODE_FRAGMENTS, -1, {40, 1, 0, 0, 0},
                           "OS/2 DART output", 'd', "", open_output, close_output, output_data, acntl};

static MCI_AMP_OPEN_PARMS AmpOpenParms;
static MCI_MIXSETUP_PARMS MixSetupParms;
static MCI_BUFFER_PARMS BufferParms;
static MCI_MIX_BUFFER Buffers[DART_MAX_BUFFERS];
// buffcount is the slot the next write fills. gohigh and offhigh are fill levels: the player's
// priority goes up below the first and back down above the second.
static int max_buffers, gohigh, offhigh, buffcount;
static int frame_bytes;
// Buffers handed to the mixer and not yet returned. The writer adds, MyEvent subtracts.
static std::atomic<int> numout{0};
static std::atomic<bool> blocking{false}, flushing{false}, hipri{false}, isplaying{false};
// The mixer's code for a buffer its sink refused (0: none): the next write
// fails, so the song ends and the program with status 2.
static std::atomic<ULONG> write_failure{0};
// Touched by the player's side only, so it needs no atomic.
static bool failure_reported = false;
static bool device_open = false;
static HEV sem = 0;
static TID threadID = 0;

// Each atomic is loaded on its own, so the values may come from slightly different moments while
// the mixer is running.
DartState dart_state(void) {
    return {max_buffers, numout.load(), buffcount, gohigh, offhigh, blocking.load(), flushing.load(),
            hipri.load(), isplaying.load(), device_open};
}

int32 dart_unplayed_frames(void) {
    if (!device_open || frame_bytes <= 0) return 0;
    int n = numout.load();
    if (n <= 0) return 0;
    // Keeps the walk below from visiting a slot twice.
    if (n > max_buffers) n = max_buffers;
    // The ring's lengths are written on this same (player) thread, so only
    // the count can move under us.
    int64 bytes = 0;
    ULONG oldest = 0;
    // Walks back from the newest buffer to the oldest. With 40 slots, buffcount 1 and n 3 it
    // visits 0, 39 and 38. Three full 8192-byte buffers give 24576 bytes, less half of the oldest
    // leaves 20480, which is 5120 frames at 4 bytes each.
    for (int i = 1; i <= n; i++) {
        oldest = Buffers[(buffcount - i + max_buffers) % max_buffers].ulBufferLength;
        bytes += oldest;
    }
    bytes -= oldest / 2;
    return static_cast<int32>(bytes / frame_bytes);
}

static void error(ULONG code) {
    char text[80];
    mciGetErrorString(code, text, sizeof text);
    ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "MMOS/2 error: %s", text);
}

static bool boost_on(void) { return dart_play_mode.extra_param[1] != 0; }

// Runs on the mixer's thread but changes the player's, hence the explicit threadID. The +30 is
// relative, so callers check hipri first.
static void raise_priority(void) {
    hipri = true;
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, +30, threadID);
}

static void lower_priority(void) {
    bool was = true;
    // Both the writer's path and the control requests come here. The exchange makes sure that one
    // raise is undone by one -30 and no more.
    if (hipri.compare_exchange_strong(was, false)) DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -30, threadID);
}

// Touches only the atomics, the semaphore and the thread priority, and leaves the ring index to
// the writer.
static int32_t MyEvent(ULONG status, MCI_MIX_BUFFER *buffer, ULONG flags) {
    if ((flags & MIX_STREAM_ERROR) && status != ERROR_DEVICE_UNDERRUN && buffer) {
        ULONG none = 0;
        // Keeps the first refusal; later ones don't replace it.
        write_failure.compare_exchange_strong(none, status);
        // Released unplayed: it still leaves the ring.
        int n = --numout;
        // A blocked writer needs one free slot, so any returned buffer wakes it. A flush waits for
        // the last one.
        if (blocking || (flushing && n <= 0)) {
            blocking = false;
            DosPostEventSem(sem);
        }
        return 0;
    }
    // An underrun by itself returns no buffer, so the count stays as it is.
    if ((flags & MIX_STREAM_ERROR) && status == ERROR_DEVICE_UNDERRUN) {
        if (!hipri && !flushing && boost_on()) raise_priority();
        if (flushing) {
            blocking = false;
            DosPostEventSem(sem);
        }
    }
    if (flags & MIX_WRITE_COMPLETE) {
        int n = --numout;
        // With 40 buffers the boost starts when fewer than 10 remain. A flush drains the ring on
        // purpose, so it is left out.
        if (n < gohigh && !hipri && !flushing && boost_on()) raise_priority();
        if (blocking || (flushing && n <= 0)) {
            blocking = false;
            DosPostEventSem(sem);
        }
    }
    return 0;
}

// Closes the device from the common exit path even though it has no
// descriptor, so the mixer never calls back into a program that is ending.
static void close_from_exit_path(void) {
    if (!device_open) return;
    // Stops playback before the buffer memory is released.
    acntl(OUT_REQ_DISCARD, nullptr);
    close_output();
}

static int open_output(void) {
    AmpOpenParms = MCI_AMP_OPEN_PARMS{};
    AmpOpenParms.pszDeviceType = MCI_DEVTYPE_AUDIO_AMPMIX;
    AmpOpenParms.pszElementName = dart_play_mode.name;
    ULONG rc = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_TYPE_ID, &AmpOpenParms, 0);
    // Only the low word of the result decides whether the command failed.
    if (rc & 0xFFFF) {
        error(rc);
        return -1;
    }

    // The mixer is given plain PCM: 16-bit samples are made signed and 8-bit samples unsigned. The
    // result is stored in the play mode so that it describes what is really played.
    int32 enc = dart_play_mode.encoding & ~(ENC_ULAW | ENC_ALAW | ENC_BYTESWAP);
    if (enc & ENC_16BIT)
        enc |= ENC_SIGNED;
    else
        enc &= ~ENC_SIGNED;
    dart_play_mode.encoding = enc;
    int channels = (enc & ENC_MONO) ? 1 : 2;
    int bytes_per_sample = (enc & ENC_16BIT) ? 2 : 1;
    frame_bytes = channels * bytes_per_sample;

    MixSetupParms = MCI_MIXSETUP_PARMS{};
    MixSetupParms.ulBitsPerSample = static_cast<ULONG>(bytes_per_sample * 8);
    MixSetupParms.ulFormatTag = MCI_WAVE_FORMAT_PCM;
    MixSetupParms.ulSamplesPerSec = static_cast<ULONG>(dart_play_mode.rate);
    MixSetupParms.ulChannels = static_cast<ULONG>(channels);
    MixSetupParms.ulFormatMode = MCI_PLAY_MODE;
    MixSetupParms.ulDeviceType = MCI_DEVTYPE_WAVEFORM_AUDIO;
    MixSetupParms.pmixEvent = MyEvent;
    // Besides registering MyEvent, this fills in the pmixWrite entry and the mixer handle that
    // output_data uses, so MixSetupParms must stay intact while the device is open.
    rc = mciSendCommand(AmpOpenParms.usDeviceID, MCI_MIXSETUP, MCI_WAIT | MCI_MIXSETUP_INIT, &MixSetupParms, 0);
    if (rc & 0xFFFF) {
        error(rc);
        mciSendCommand(AmpOpenParms.usDeviceID, MCI_CLOSE, MCI_WAIT, nullptr, 0);
        return -1;
    }

    max_buffers = dart_play_mode.extra_param[0];
    if (max_buffers < 2 || max_buffers > DART_MAX_BUFFERS) {
        int clamped = max_buffers < 2 ? 2 : DART_MAX_BUFFERS;
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: %d buffer fragments, using %d", dart_play_mode.id_name,
                  max_buffers, clamped);
        max_buffers = dart_play_mode.extra_param[0] = clamped;
    }
    // Rings of 9 buffers or fewer run without the boost. For 40 buffers the levels become 10 and
    // 20; the gap between them keeps the priority from flipping at every buffer.
    if (max_buffers <= 9)
        dart_play_mode.extra_param[1] = 0;
    else {
        gohigh = max_buffers / 4;
        offhigh = max_buffers / 2;
    }

    BufferParms = MCI_BUFFER_PARMS{};
    BufferParms.ulStructure = sizeof(MCI_MIX_BUFFER);
    BufferParms.ulNumBuffers = static_cast<ULONG>(max_buffers);
    // 2048 frames whatever the format: 8192 bytes for 16-bit stereo, 2048 for 8-bit mono.
    BufferParms.ulBufferSize = static_cast<ULONG>(2048 * channels * bytes_per_sample);
    BufferParms.pBufList = Buffers;
    // The driver allocates the sample memory and sets pBuffer in each entry of Buffers.
    // close_output hands the same BufferParms back to free it.
    rc = mciSendCommand(AmpOpenParms.usDeviceID, MCI_BUFFER, MCI_WAIT | MCI_ALLOCATE_MEMORY, &BufferParms, 0);
    if (rc & 0xFFFF) {
        error(rc);
        mciSendCommand(AmpOpenParms.usDeviceID, MCI_CLOSE, MCI_WAIT, nullptr, 0);
        return -1;
    }

    DosCreateEventSem(nullptr, &sem, 0, 1);
    TIB *ptib;
    PIB *ppib;
    DosGetInfoBlocks(&ptib, &ppib);
    // Records the calling thread as the one to boost, so the device has to be opened on the thread
    // that writes to it.
    threadID = ptib->tib_ptib2->tib2_ultid;
    buffcount = 0;
    numout = 0;
    blocking = flushing = hipri = isplaying = false;
    write_failure = 0;
    failure_reported = false;
    device_open = true;
    safe_exit_close_device = close_from_exit_path;
    aq_set_unplayed_query(&dart_play_mode, dart_unplayed_frames);
    return 0;
}

// Reports the sink's refusal once; -1 from then on.
static int refused(ULONG code) {
    if (!failure_reported) error(code);
    failure_reported = true;
    return -1;
}

static int output_data(char *buf, int32 bytes) {
    if (!device_open) return -1;
    // The failure sticks: every later write returns -1 until the device is opened again.
    if (ULONG why = write_failure.load()) return refused(why);
    // The first write after an open, discard or flush starts counting afresh.
    if (!isplaying) numout = 0;
    // One slot stays free, so a ring of 40 holds at most 39 queued buffers and the slot about to
    // be filled isn't one still waiting to play.
    if (numout >= max_buffers - 1) {
        DosResetEventSem(sem, nullptr);
        blocking = true;
        // Announced before the re-check: a completion after this point sees
        // blocking and posts.
        while (numout >= max_buffers - 1 && !intr) {
            // The 100 ms limit lets intr be noticed even if no buffer completes. MyEvent clears
            // blocking when it posts, so it is set again before the next check.
            DosWaitEventSem(sem, 100);
            DosResetEventSem(sem, nullptr);
            blocking = true;
        }
        blocking = false;
    }
    if (numout > offhigh && hipri) lower_priority();
    MCI_MIX_BUFFER &b = Buffers[buffcount];
    ULONG n = static_cast<ULONG>(bytes) <= BufferParms.ulBufferSize ? static_cast<ULONG>(bytes)
                                                                     : BufferParms.ulBufferSize;
    memcpy(b.pBuffer, buf, n);
    b.ulBufferLength = n;
    // Counted before the hand-over, because the completion may arrive before pmixWrite returns. A
    // refused write takes the count back and leaves buffcount on the same slot.
    numout++;
    if (int32_t rc = MixSetupParms.pmixWrite(MixSetupParms.ulMixHandle, &b, 1)) {
        numout--;
        return refused(static_cast<ULONG>(rc));
    }
    if (++buffcount >= max_buffers) buffcount = 0;
    isplaying = true;
    return 0;
}

static int acntl(int request, void *) {
    switch (request) {
    case OUT_REQ_DISCARD:
        mciSendCommand(AmpOpenParms.usDeviceID, MCI_STOP, MCI_WAIT, nullptr, 0);
        isplaying = false;
        numout = 0;
        lower_priority();
        return 0;
    case OUT_REQ_FLUSH:
        DosResetEventSem(sem, nullptr);
        // Set before the count is read, so a last completion landing in between still posts the
        // semaphore.
        flushing = true;
        isplaying = false;
        if (numout <= 0) {
            DosPostEventSem(sem);
        } else {
            // Wait in short steps so an interrupt is noticed; 6 s in all.
            APIRET rc = ERROR_TIMEOUT;
            for (int waited = 0; waited < 6000 && numout > 0 && !intr; waited += 100)
                if ((rc = DosWaitEventSem(sem, 100)) == NO_ERROR && numout <= 0) break;
            if (numout > 0 && !intr) {
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "Output Flush timed out");
                // Buffers still queued would be overwritten once counting
                // restarts at 0: stop the mixer.
                mciSendCommand(AmpOpenParms.usDeviceID, MCI_STOP, MCI_WAIT, nullptr, 0);
                numout = 0;
            }
            (void)rc;
        }
        flushing = false;
        lower_priority();
        return 0;
    default:
        return -1;
    }
}

static void close_output(void) {
    if (!device_open) return;
    // Cleared first, so a second close does nothing and dart_unplayed_frames answers 0 from here
    // on.
    device_open = false;
    safe_exit_close_device = nullptr;
    aq_set_unplayed_query(nullptr, nullptr);
    ULONG rc = mciSendCommand(AmpOpenParms.usDeviceID, MCI_BUFFER, MCI_WAIT | MCI_DEALLOCATE_MEMORY, &BufferParms, 0);
    if (rc & 0xFFFF) error(rc);
    rc = mciSendCommand(AmpOpenParms.usDeviceID, MCI_CLOSE, MCI_WAIT, nullptr, 0);
    if (rc & 0xFFFF) error(rc);
    // Closed after the device, since MyEvent posts to it.
    DosCloseEventSem(sem);
    sem = 0;
}
