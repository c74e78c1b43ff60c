// The amp-mixer: each open device has a thread that takes the written
// buffers in order, hands each to the sink, waits out its playing time and
// then calls the completion callback.  An empty queue when a buffer ends is
// one underrun report.  Stop discards what is queued and returns only when
// no callback can run any more.
#include "platform/media.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio_sink.h"
#include "platform/mci_driver.h"

namespace {
using Clock = std::chrono::steady_clock;

double clock_factor = 0;  // 0: not set, read the environment on first use

double now_seconds() {
    static const Clock::time_point t0 = Clock::now();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double effective_clock_factor() {
    if (clock_factor <= 0) {
        const char *e = getenv("LARKSPIN_CLOCK_FACTOR");
        double f = e ? atof(e) : 1.0;
        clock_factor = f > 0 ? f : 1.0;
    }
    return clock_factor;
}

struct AmpMixer {
    uint16_t id = 0;
    std::string sink_name;
    std::unique_ptr<AudioSink> sink;
    ULONG rate = 0, channels = 0, bits = 0;
    MixerEvent event = nullptr;
    std::vector<MCI_MIX_BUFFER> buffers;
    std::vector<std::unique_ptr<char[]>> memory;

    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<MCI_MIX_BUFFER *, double>> queue;  // buffer, time written
    bool quit = false, paused = false, underrun_reported = true;
    ULONG failure = 0;        // the sink refused a write; cleared by stop
    uint64_t generation = 0;  // bumped by stop: work of an older one is dropped
    double play_end = 0;      // when the last buffer handed to the sink ends
    std::mutex callback_lock;  // held while a callback runs
    std::thread thread;
    std::thread::id thread_id;

    void run();
    bool release_unplayed(std::unique_lock<std::mutex> &g, MCI_MIX_BUFFER *buf, uint64_t gen);
};

std::mutex devices_lock;
std::map<uint16_t, std::shared_ptr<AmpMixer>> devices;

std::mutex records_lock;
std::vector<MixerRecord> records;
std::atomic<int> underruns{0};

std::shared_ptr<AmpMixer> find_device(uint16_t id) {
    std::lock_guard<std::mutex> g(devices_lock);
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : it->second;
}

void AmpMixer::run() {
    thread_id = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(m);
    for (;;) {
        cv.wait(g, [this] { return quit || (!queue.empty() && !paused); });
        if (quit) return;
        auto [buf, written] = queue.front();
        queue.pop_front();
        uint64_t gen = generation;
        if (failure) {
            if (!release_unplayed(g, buf, gen)) return;
            continue;
        }
        double frame_bytes = static_cast<double>(channels * bits / 8);
        double duration = buf->ulBufferLength / frame_bytes / rate / effective_clock_factor();
        double start = std::max(now_seconds(), play_end);
        play_end = start + duration;
        g.unlock();
        const int refused = sink ? sink->write(buf->pBuffer, buf->ulBufferLength) : 0;
        g.lock();
        if (refused && generation == gen) {
            failure = MCIERR_AUDIO_WRITE_FAILED;
            if (!release_unplayed(g, buf, gen)) return;
            continue;
        }
        // Wait out the playing time; pausing stretches it.
        while (!quit && generation == gen) {
            double left = play_end - now_seconds();
            if (paused) {
                double pause_start = now_seconds();
                cv.wait(g, [&] { return quit || !paused || generation != gen; });
                play_end += now_seconds() - pause_start;
                continue;
            }
            if (left <= 0 || (sink && sink->paced())) break;
            cv.wait_for(g, std::chrono::duration<double>(left));
        }
        if (quit) return;
        if (generation != gen) continue;
        // The callback lock always comes first, so a stop that waits on it
        // while this thread waits on the device can never deadlock; the
        // generation is checked again under both.
        g.unlock();
        std::lock_guard<std::mutex> cb(callback_lock);
        g.lock();
        if (quit) return;
        if (generation != gen) continue;
        bool empty_now = queue.empty();
        g.unlock();
        {
            std::lock_guard<std::mutex> r(records_lock);
            if (records.size() < 100000)
                records.push_back({written, start, start + duration, now_seconds(), buf->ulBufferLength, true});
        }
        if (event) event(0, buf, MIX_WRITE_COMPLETE);
        g.lock();
        if (generation == gen && empty_now && queue.empty() && !underrun_reported) {
            underrun_reported = true;
            underruns++;
            g.unlock();
            if (event) event(ERROR_DEVICE_UNDERRUN, nullptr, MIX_STREAM_ERROR);
            g.lock();
        }
    }
}

// Hands a buffer the sink did not play back to its owner with the error,
// as a completion is handed back (the callback lock first, the generation
// checked under both).  Called and returns with g held; false on quit.
bool AmpMixer::release_unplayed(std::unique_lock<std::mutex> &g, MCI_MIX_BUFFER *buf, uint64_t gen) {
    g.unlock();
    std::lock_guard<std::mutex> cb(callback_lock);
    g.lock();
    if (quit) return false;
    if (generation != gen) return true;
    const ULONG why = failure;
    g.unlock();
    if (event) event(why, buf, MIX_STREAM_ERROR);
    g.lock();
    return true;
}

int32_t mixer_write(uintptr_t handle, MCI_MIX_BUFFER *buffers, ULONG count) {
    auto dev = find_device(static_cast<uint16_t>(handle));
    if (!dev) return static_cast<int32_t>(MCIERR_INVALID_DEVICE_ID);
    {
        std::lock_guard<std::mutex> g(dev->m);
        if (dev->failure) return static_cast<int32_t>(dev->failure);
        for (ULONG i = 0; i < count; i++) dev->queue.emplace_back(&buffers[i], now_seconds());
        dev->underrun_reported = false;
    }
    dev->cv.notify_all();
    return 0;
}

void stop_device(AmpMixer &dev) {
    {
        std::lock_guard<std::mutex> g(dev.m);
        dev.queue.clear();
        dev.generation++;
        dev.play_end = 0;
        dev.underrun_reported = true;
        dev.failure = 0;
        if (dev.sink) dev.sink->discard();
    }
    dev.cv.notify_all();
    // A callback already running finishes before stop returns (unless stop
    // is called from that callback itself).
    if (std::this_thread::get_id() != dev.thread_id) std::lock_guard<std::mutex> cb(dev.callback_lock);
}

ULONG open_ampmixer(MCI_AMP_OPEN_PARMS *p) {
    if (p == nullptr) return MCIERR_MISSING_PARAMETER;
    auto dev = std::make_shared<AmpMixer>();
    dev->sink_name = p->pszElementName ? p->pszElementName : "";
    std::lock_guard<std::mutex> g(devices_lock);
    dev->id = mci_new_device_id();
    if (dev->id == 0) return MCIERR_OUT_OF_MEMORY;
    devices[dev->id] = dev;
    p->usDeviceID = dev->id;
    return MCIERR_SUCCESS;
}

ULONG mix_setup(AmpMixer &dev, MCI_MIXSETUP_PARMS *p) {
    if (p == nullptr) return MCIERR_MISSING_PARAMETER;
    if ((p->ulBitsPerSample != 8 && p->ulBitsPerSample != 16) || p->ulChannels < 1 || p->ulChannels > 2 ||
        p->ulSamplesPerSec == 0)
        return MCIERR_DEVICE_NOT_READY;
    dev.rate = p->ulSamplesPerSec;
    dev.channels = p->ulChannels;
    dev.bits = p->ulBitsPerSample;
    dev.event = p->pmixEvent;
    dev.sink = make_audio_sink(dev.sink_name);
    if (dev.sink->open(dev.rate, dev.channels, dev.bits) != 0) {
        dev.sink.reset();
        return MCIERR_HARDWARE;
    }
    p->ulMixHandle = dev.id;
    p->pmixWrite = mixer_write;
    if (!dev.thread.joinable()) dev.thread = std::thread([&dev] { dev.run(); });
    return MCIERR_SUCCESS;
}

ULONG buffers(AmpMixer &dev, ULONG flags, MCI_BUFFER_PARMS *p) {
    if (p == nullptr) return MCIERR_MISSING_PARAMETER;
    if (flags & MCI_ALLOCATE_MEMORY) {
        if (p->ulNumBuffers == 0 || p->ulBufferSize == 0 || p->pBufList == nullptr) return MCIERR_INVALID_BUFFER;
        for (ULONG i = 0; i < p->ulNumBuffers; i++) {
            dev.memory.emplace_back(new (std::nothrow) char[p->ulBufferSize]);
            if (!dev.memory.back()) return MCIERR_OUT_OF_MEMORY;
            memset(dev.memory.back().get(), 0, p->ulBufferSize);
            MCI_MIX_BUFFER &b = p->pBufList[i];
            b = MCI_MIX_BUFFER{};
            b.ulStructLength = sizeof(MCI_MIX_BUFFER);
            b.pBuffer = dev.memory.back().get();
            b.ulBufferLength = p->ulBufferSize;
        }
        return MCIERR_SUCCESS;
    }
    if (flags & MCI_DEALLOCATE_MEMORY) {
        stop_device(dev);
        dev.memory.clear();
        return MCIERR_SUCCESS;
    }
    return MCIERR_MISSING_PARAMETER;
}

ULONG close_device(uint16_t id) {
    std::shared_ptr<AmpMixer> dev;
    {
        std::lock_guard<std::mutex> g(devices_lock);
        auto it = devices.find(id);
        if (it == devices.end()) return MCIERR_INVALID_DEVICE_ID;
        dev = it->second;
        devices.erase(it);
    }
    stop_device(*dev);
    {
        std::lock_guard<std::mutex> g(dev->m);
        dev->quit = true;
    }
    dev->cv.notify_all();
    if (dev->thread.joinable()) dev->thread.join();
    mci_free_device_id(id);
    return MCIERR_SUCCESS;
}

// The device type of an OPEN block: a type id in its low word, or a name.
ULONG open_type(const MCI_OPEN_PARMS *p, ULONG flags) {
    if (flags & MCI_OPEN_TYPE_ID) return p->pszDeviceType & 0xFFFF;
    const char *name = reinterpret_cast<const char *>(p->pszDeviceType);
    if (!name) return 0;
    if (strcasecmp(name, "sequencer") == 0) return MCI_DEVTYPE_SEQUENCER;
    if (strcasecmp(name, "ampmix") == 0) return MCI_DEVTYPE_AUDIO_AMPMIX;
    return 0;
}
}  // namespace

ULONG mciSendCommand(uint16_t device_id, uint16_t message, ULONG flags, void *params, uint16_t user_parm) {
    if (message == MCI_OPEN) {
        auto *p = static_cast<MCI_OPEN_PARMS *>(params);
        if (p == nullptr) return MCIERR_MISSING_PARAMETER;
        switch (open_type(p, flags)) {
        case MCI_DEVTYPE_AUDIO_AMPMIX: return open_ampmixer(p);
        case MCI_DEVTYPE_SEQUENCER: return mci_driver_open(p, flags, user_parm);
        default: return MCIERR_INVALID_DEVICE_NAME;
        }
    }
    ULONG result;
    if (mci_driver_command(device_id, message, flags, params, user_parm, &result)) return result;
    if (message == MCI_CLOSE) return close_device(device_id);
    auto dev = find_device(device_id);
    if (!dev) return MCIERR_INVALID_DEVICE_ID;
    switch (message) {
    case MCI_MIXSETUP: return mix_setup(*dev, static_cast<MCI_MIXSETUP_PARMS *>(params));
    case MCI_BUFFER: return buffers(*dev, flags, static_cast<MCI_BUFFER_PARMS *>(params));
    case MCI_PLAY: return MCIERR_SUCCESS;
    case MCI_STOP: stop_device(*dev); return MCIERR_SUCCESS;
    case MCI_PAUSE:
    case MCI_RESUME: {
        {
            std::lock_guard<std::mutex> g(dev->m);
            dev->paused = message == MCI_PAUSE;
        }
        dev->cv.notify_all();
        return MCIERR_SUCCESS;
    }
    case MCI_STATUS: {
        auto *p = static_cast<MCI_STATUS_PARMS *>(params);
        if (p == nullptr) return MCIERR_MISSING_PARAMETER;
        // Its mode is all it holds: any other item, a volume or a monitor
        // setting among them, is not supported rather than answered empty.
        if (p->ulItem != MCI_STATUS_MODE) return MCIERR_INVALID_ITEM_FLAG;
        std::lock_guard<std::mutex> g(dev->m);
        p->ulReturn = dev->paused ? MCI_MODE_PAUSE : dev->queue.empty() ? MCI_MODE_STOP : MCI_MODE_PLAY;
        return MCIERR_SUCCESS;
    }
    case MCI_SET: return MCIERR_INVALID_ITEM_FLAG;  // no volume or other setting to change
    default: return MCIERR_UNRECOGNIZED_COMMAND;
    }
}

void platform_set_clock_factor(double factor) { clock_factor = factor > 0 ? factor : 1.0; }

std::vector<MixerRecord> platform_mixer_records(void) {
    std::lock_guard<std::mutex> r(records_lock);
    return records;
}

int platform_mixer_underruns(void) { return underruns.load(); }
