/*
 * Plays the software mixer's output through a PulseAudio server from a thread of its own. run()
 * owns the main loop and one connection at a time; its callbacks either open a stream on the
 * default sink or first select card, profile, sink, port and volume. In each turn feed() has the
 * mixer produce audio, write() queues it interleaved, and run() hands it to the stream. Timing
 * reports from the server give the delay estimates that decide how much to mix. m_mixMutex is
 * taken before m_mutex, which guards queue, history and timing.
 */
#include "device/svglib/media/PulseAudioContext.h"

#include "device/soundserver/SoundServer.h"
#include "device/svglib/kernels/AudioMix.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/internal/PulseModule.h"


extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sys/time.h>

namespace svg {

namespace {

// The module's table: every call below is made on objects made after pulseModule() gave it.
const PulseModule& pulse()
{
    // Looked up once, on first use, and dereferenced without a test. run() therefore asks
    // pulseModule() itself before its first call, and the other methods test the loop, context or
    // stream pointer first.
    static const PulseModule* const table = pulseModule();
    return *table;
}


const qovlog::LoggerPtr& pulseLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PAINT_PULSE));
    return s_log;
}

// Wall clock, not a steady one: delayPartsLocked() subtracts the time stamp of a PulseAudio timing
// report from it, and those stamps are wall time as well.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The automatic timing updates are what makes latency_callback() run regularly, and so what keeps
// the delay estimate fresh. With latency adjustment the target length in bufferAttr() stands for
// the whole latency, the sink's share included.
constexpr uint32_t kStreamFlags = PA_STREAM_NOT_MONOTONIC | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;

// Counterpart of the new float[] in write(): the library calls it once it no longer needs a block
// handed over without a copy.
void freeFloats(void* p)
{
    delete[] static_cast<float*>(p);
}

// The main loop's time events are on the wall clock.
timeval wallIn(int64_t ns)
{
    // Microseconds past a full second are carried over. At tv_usec 999000 a wait of 5 ms gives
    // 1004000, so tv_sec grows by one and tv_usec becomes 4000.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const int64_t us = int64_t(tv.tv_usec) + ns / 1000;
    tv.tv_sec += static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
    return tv;
}

} // namespace

// Library handles and the state tied to them. The handles depend on each other, so they are
// released from the top down: server, stream, context, loop.
struct PulseAudioContext::Pulse {
    pa_sample_spec spec{};
    pa_channel_map map{};
    // A time stamp with tv_sec 0 means that the current stream has not reported yet. It is reset
    // with each stream, so that one stream's indexes are not applied to the next.
    pa_timing_info timing{};
    // The mix format when the last report came, used to turn its byte indexes into time even if
    // the mix format has changed since. 0 stands for no report.
    uint32_t snapRate = 0, snapChannels = 0;
    uint64_t snapMask = 0;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timer = nullptr; // the feed period's tick, freed with the main loop
    std::unique_ptr<soundserver::SoundServer> server; // over `context`; goes before it
    bool noModule = false; // the sound library's module is missing: the output drops what it gets
};

// The default factory needs the context alone and ignores the loop's interface. run() calls it for
// each new context and ends the thread if it returns null.
PulseAudioContext::SoundServerFactory PulseAudioContext::ms_pfnSoundServer = [](pa_context* c, pa_mainloop_api*) {
    return soundserver::make_pulse_server(c);
};

// The server's callbacks: plain functions with the object as user data.
struct PulseCallbacks {
    // Runs inside the main loop's iteration, while run() has released m_mutex, so that the steps
    // started here can take it.
    static void context_state_callback(pa_context* c, void* user)
    {
        auto* self = static_cast<PulseAudioContext*>(user);
        switch (pulse().pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            QOVLOG_INFO(pulseLogger(), "Connected to server '%s'", pulse().pa_context_get_server(c));
            // Without a card the stream goes to the default sink at once. With one, hotplug events
            // are subscribed to before the selection starts, so that a change during the selection
            // reaches onHotPlug().
            if (self->m_strCard.empty()) {
                self->createStream();
            } else if (self->m_p->server &&
                       self->m_p->server->subscribe(
                           soundserver::kSubscribeSink | soundserver::kSubscribeCard,
                           [](bool success) { subscribe_callback(success); },
                           [self](uint32_t type, uint32_t index) { self->onHotPlug(type, index); })) {
                self->connectToOutput();
            } else {
                QOVLOG_WARN(pulseLogger(), "Cannot subscribe for hotplug events: %s.", pulse().pa_strerror(pulse().pa_context_errno(c)));
                // A disconnected context ends run()'s inner loop, which tears down and connects
                // anew. The other request failures in the selection recover the same way.
                pulse().pa_context_disconnect(c);
            }
            break;
        case PA_CONTEXT_FAILED:
            QOVLOG_WARN(pulseLogger(), "Disconnected by server: %s.", pulse().pa_strerror(pulse().pa_context_errno(c)));
            break;
        default:
            break;
        }
    }
    // The result is logged and nothing more: the selection has already started and goes on without
    // waiting for it.
    static void subscribe_callback(bool success)
    {
        if (success)
            QOVLOG_DEBUG(pulseLogger(), "Subscribed for hotplug events");
        else
            QOVLOG_WARN(pulseLogger(), "Could not subscribe to hotplug events.");
    }
    // Closes the cycle of a selection. m_bBusy is set while one runs, and m_bReselectPending asks
    // for another after it; when both are set at the stream's end, connectToOutput() starts over.
    static void stream_state_callback(pa_stream* s, void* user)
    {
        auto* self = static_cast<PulseAudioContext*>(user);
        switch (pulse().pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            QOVLOG_DEBUG(pulseLogger(), "Stream connected for playback.");
            // feed() takes this flag on its next mix and turns it into a pending pre-roll.
            self->m_bFreshStream = true;
            // An event asked for a new selection while this one ran: this stream goes, and its
            // end starts the selection again.
            if (self->m_bBusy && self->m_bReselectPending)
                pulse().pa_stream_disconnect(s);
            else
                self->m_bBusy = false;
            break;
        case PA_STREAM_FAILED:
            QOVLOG_WARN(pulseLogger(), "Stream failed: %s.", pulse().pa_strerror(pulse().pa_context_errno(pulse().pa_stream_get_context(s))));
            // Releases the stream and empties the queue before a new selection may start, so that
            // the next stream gets nothing mixed for this one.
            self->streamDisconnected();
            if (self->m_bBusy && self->m_bReselectPending)
                self->connectToOutput();
            break;
        case PA_STREAM_TERMINATED:
            QOVLOG_DEBUG(pulseLogger(), "Stream disconnected.");
            self->streamDisconnected();
            if (self->m_bBusy && self->m_bReselectPending)
                self->connectToOutput();
            break;
        default:
            break;
        }
    }
    // Only wakes the loop: its body mixes and writes.
    static void feed_timer_callback(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void*)
    {
        // A time event fires once per arming. If it were not restarted, pa_mainloop_iterate()
        // would block until the server or a wakeup ended the wait, and feed() would lose its
        // regular tick.
        const timeval next = wallIn(PulseAudioContext::kFeedPeriod);
        api->time_restart(e, &next);
    }
    static void latency_callback(pa_stream* s, void* user)
    {
        auto* self = static_cast<PulseAudioContext*>(user);
        const pa_timing_info* info = pulse().pa_stream_get_timing_info(s);
        // Null as long as the library has no timing data; the earlier snapshot then stays in
        // force.
        if (!info)
            return;
        const AudioFormat f = self->mixFormat();
        std::lock_guard<std::mutex> lock(self->m_mutex);
        // Report, format and byte counter change together under the lock. The counter restarts at
        // 0 because the report's write index already covers what was written before;
        // delayPartsLocked() adds the two.
        self->m_p->timing = *info;
        self->m_p->snapRate = f.sampleRate;
        self->m_p->snapChannels = f.channels;
        self->m_p->snapMask = f.channelsMask;
        self->m_uBytesSinceSnapshot = 0;
    }
};

// A channel mask of 0 lets onSinkInfo() take over the layout of the sink it finds. If the thread
// cannot be started, the object still comes into being, with its device marked as failed.
PulseAudioContext::PulseAudioContext(uint64_t channelMask, const std::string& name, const std::string& outputId,
                                     double volume)
    : SoftwareAudioContext(channelMask, pulseLogger()), QOVThread("PulseAudio"), m_strName(name), m_dVolume(volume),
      m_bAutomaticChannels(channelMask == 0), m_p(std::make_unique<Pulse>())
{
    if (!outputId.empty()) {
        // The id has the form card/profile/port and is split at the first two slashes, so later
        // ones belong to the port: "c0/stereo/hdmi/1" gives card "c0", profile "stereo" and port
        // "hdmi/1".
        const size_t a = outputId.find('/');
        const size_t b = a == std::string::npos ? std::string::npos : outputId.find('/', a + 1);
        if (b != std::string::npos) {
            m_strCard = outputId.substr(0, a);
            m_strProfile = outputId.substr(a + 1, b - a - 1);
            m_strPort = outputId.substr(b + 1);
        }
        // An id with a missing part is dropped as a whole. The empty card name then sends
        // context_state_callback() down the path to the default sink.
        if (m_strCard.empty() || m_strProfile.empty() || m_strPort.empty()) {
            QOVLOG_ERROR(pulseLogger(), "Invalid output id '%s'", outputId.c_str());
            m_strCard.clear();
            m_strProfile.clear();
            m_strPort.clear();
        }
    }
    const AudioFormat f = mixFormat();
    m_p->spec.format = PA_SAMPLE_FLOAT32LE;
    m_p->spec.rate = f.sampleRate;
    // The count is limited before it is narrowed to a byte. setChannelMap() reads it back from
    // here, so it has to be set first.
    m_p->spec.channels = static_cast<uint8_t>(f.channels > PA_CHANNELS_MAX ? PA_CHANNELS_MAX : f.channels);
    setChannelMap();
    // The output thread mixes as soon as it runs: it finds the mix lock taken until the flags are set.
    std::lock_guard<std::mutex> mix(m_mixMutex);
    m_bDeviceOpened = true;
    if (openDevice()) {
        m_bPrerollPending = true;
    } else {
        m_bDeviceFailed = true;
        closeDevice();
    }
}

PulseAudioContext::~PulseAudioContext()
{
    // Joins the output thread before anything is released, as that thread uses these handles.
    closeDevice();
    std::lock_guard<std::mutex> lock(m_mutex);
    clearQueueLocked();
    m_p->server.reset();
    if (m_p->stream)
        pulse().pa_stream_unref(m_p->stream);
    if (m_p->context)
        pulse().pa_context_unref(m_p->context);
    if (m_p->loop)
        pulse().pa_mainloop_free(m_p->loop);
    m_p->timer = nullptr;
    m_p->stream = nullptr;
    m_p->context = nullptr;
    m_p->loop = nullptr;
}

// Fills the stream's channel map from the mix format's mask, in the order in which the mixed
// samples lie. Call it after spec.channels has been set, and again whenever the mix format
// changes.
void PulseAudioContext::setChannelMap()
{
    const AudioFormat f = mixFormat();
    if (f.channels > PA_CHANNELS_MAX)
        QOVLOG_ERROR(pulseLogger(), "Too many channels");
    pa_channel_map& map = m_p->map;
    map.channels = m_p->spec.channels;
    // Front centre alone is mono. It gets the mono position, which channelsMapToMask() turns back
    // into 0x4.
    if (f.channelsMask == 0x4) {
        map.channels = 1;
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return;
    }
    // FFmpeg's native order is the order of the mask's bits (an AVChannel's value is its bit), so
    // this needs no FFmpeg call and the output maps no FFmpeg library.
    uint64_t mask = f.channelsMask;
    // A mask that is empty or whose bits do not match the channel count, for instance after the
    // limit to PA_CHANNELS_MAX, cannot name every channel; the default layout for that count
    // replaces it.
    if (mask == 0 || AudioFormat::getNumChannels(mask) != map.channels)
        mask = AudioFormat::getDefaultChannelsMask(map.channels);
    for (unsigned i = 0; i < map.channels; ++i) {
        int channel = AV_CHAN_NONE;
        if (mask) {
            // Takes the lowest set bit and then clears it. A mask of 0x3F yields channels 0 to 5:
            // front left, front right, centre, LFE, back left, back right.
            channel = __builtin_ctzll(mask);
            mask &= mask - 1;
        }
        pa_channel_position_t p;
        switch (static_cast<AVChannel>(channel)) {
        case AV_CHAN_FRONT_LEFT:
        case AV_CHAN_STEREO_LEFT: p = PA_CHANNEL_POSITION_FRONT_LEFT; break;
        case AV_CHAN_FRONT_RIGHT:
        case AV_CHAN_STEREO_RIGHT: p = PA_CHANNEL_POSITION_FRONT_RIGHT; break;
        case AV_CHAN_FRONT_CENTER: p = PA_CHANNEL_POSITION_FRONT_CENTER; break;
        case AV_CHAN_LOW_FREQUENCY: p = PA_CHANNEL_POSITION_LFE; break;
        case AV_CHAN_BACK_LEFT: p = PA_CHANNEL_POSITION_REAR_LEFT; break;
        case AV_CHAN_BACK_RIGHT: p = PA_CHANNEL_POSITION_REAR_RIGHT; break;
        case AV_CHAN_FRONT_LEFT_OF_CENTER: p = PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER; break;
        case AV_CHAN_FRONT_RIGHT_OF_CENTER: p = PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER; break;
        case AV_CHAN_BACK_CENTER: p = PA_CHANNEL_POSITION_REAR_CENTER; break;
        case AV_CHAN_SIDE_LEFT: p = PA_CHANNEL_POSITION_SIDE_LEFT; break;
        case AV_CHAN_SIDE_RIGHT: p = PA_CHANNEL_POSITION_SIDE_RIGHT; break;
        case AV_CHAN_TOP_CENTER: p = PA_CHANNEL_POSITION_TOP_CENTER; break;
        case AV_CHAN_TOP_FRONT_LEFT: p = PA_CHANNEL_POSITION_TOP_FRONT_LEFT; break;
        case AV_CHAN_TOP_FRONT_CENTER: p = PA_CHANNEL_POSITION_TOP_FRONT_CENTER; break;
        case AV_CHAN_TOP_FRONT_RIGHT: p = PA_CHANNEL_POSITION_TOP_FRONT_RIGHT; break;
        case AV_CHAN_TOP_BACK_LEFT: p = PA_CHANNEL_POSITION_TOP_REAR_LEFT; break;
        case AV_CHAN_TOP_BACK_CENTER: p = PA_CHANNEL_POSITION_TOP_REAR_CENTER; break;
        case AV_CHAN_TOP_BACK_RIGHT: p = PA_CHANNEL_POSITION_TOP_REAR_RIGHT; break;
        // Reached by channels without a counterpart here, and by those left over once the mask has
        // run out.
        default: p = PA_CHANNEL_POSITION_INVALID; break;
        }
        map.map[i] = p;
    }
}

std::vector<int> PulseAudioContext::channelPositions() const
{
    return std::vector<int>(m_p->map.map, m_p->map.map + m_p->map.channels);
}

// The reverse of setChannelMap(), for a sink's positions. Auxiliary and unknown positions add no
// bit and repeated ones share a bit, so the mask may have fewer bits than the sink has channels;
// it is 0 if no position is known.
uint64_t PulseAudioContext::channelsMapToMask(uint32_t channels, const int* positions)
{
    // The first position alone decides on mono; a mono position further on falls to the default
    // case below.
    if (channels > 0 && positions[0] == PA_CHANNEL_POSITION_MONO)
        return 0x4;
    if (channels == 0)
        return 0;
    uint64_t mask = 0;
    for (uint32_t i = 0; i < channels; ++i) {
        switch (positions[i]) {
        case PA_CHANNEL_POSITION_FRONT_LEFT: mask |= 0x1; break;
        case PA_CHANNEL_POSITION_FRONT_RIGHT: mask |= 0x2; break;
        case PA_CHANNEL_POSITION_FRONT_CENTER: mask |= 0x4; break;
        case PA_CHANNEL_POSITION_LFE: mask |= 0x8; break;
        case PA_CHANNEL_POSITION_REAR_LEFT: mask |= 0x10; break;
        case PA_CHANNEL_POSITION_REAR_RIGHT: mask |= 0x20; break;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: mask |= 0x40; break;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: mask |= 0x80; break;
        case PA_CHANNEL_POSITION_REAR_CENTER: mask |= 0x100; break;
        case PA_CHANNEL_POSITION_SIDE_LEFT: mask |= 0x200; break;
        case PA_CHANNEL_POSITION_SIDE_RIGHT: mask |= 0x400; break;
        case PA_CHANNEL_POSITION_TOP_CENTER: mask |= 0x800; break;
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: mask |= 0x1000; break;
        case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: mask |= 0x2000; break;
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: mask |= 0x4000; break;
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT: mask |= 0x8000; break;
        case PA_CHANNEL_POSITION_TOP_REAR_CENTER: mask |= 0x10000; break;
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: mask |= 0x20000; break;
        default: break;
        }
    }
    // Both eight-channel layouts with front left and right of centre, with backs (0xFF) or with
    // sides (0x6CF), become the one with backs and sides, 0x63F. The number of channels stays
    // eight.
    if (mask == 0xFF || mask == 0x6CF)
        return 0x63F;
    // Six channels with side speakers become the six-channel layout with back speakers; the count
    // stays the same here too.
    if (mask == 0x60F)
        return 0x3F;
    return mask;
}

// Starts the output thread, also again after it has ended by itself. A failed start is reported as
// false instead of an exception.
bool PulseAudioContext::openDevice()
{
    try {
        bool ended;
        {
            // The lock covers the reading of the state and no more: the ending thread needs
            // m_mutex to finish, so joining with it held would block both.
            std::lock_guard<std::mutex> lock(m_mutex);
            ended = m_eState == Finished || m_eState == Stopping;
        }
        if (ended) // a thread that ended by itself is joined before it starts again
            QOVThread::join();
        start();
        return true;
    } catch (const std::exception& e) {
        QOVLOG_WARN(pulseLogger(), "Failed starting pulse audio thread: %s", e.what());
        return false;
    }
}

// The stop request comes before the wakeup, so that a loop roused from its blocking iteration
// finds it. The join happens without m_mutex, which run() takes again after each iteration.
void PulseAudioContext::closeDevice()
{
    stopNoWait();
    wakeup();
    bool started;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Idle means that the thread was not started, so there is nothing to join.
        started = m_eState != Idle;
    }
    if (started)
        QOVThread::join();
    std::lock_guard<std::mutex> lock(m_mutex);
    clearQueueLocked();
}

void PulseAudioContext::wakeup()
{
    // The lock keeps run() from freeing the loop between the test and the call.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_p->loop)
        pulse().pa_mainloop_wakeup(m_p->loop);
}

// The queue owns its sample arrays until run() hands them to the library, so they are freed here.
// INT64_MIN marks a history without a place on the time line. The caller holds m_mutex.
void PulseAudioContext::clearQueueLocked()
{
    for (PlayBuf& b : m_lQueue)
        delete[] b.data;
    m_lQueue.clear();
    m_vHistory.clear();
    m_iHistoryEnd = INT64_MIN;
}

// Adds the start of a voice that came late to audio already queued or written. m_vHistory holds
// the latest interleaved samples, and m_iHistoryEnd the time at which they end; from these the
// part's place is computed. The caller holds m_mutex.
void PulseAudioContext::addLateStartLocked(const RawAudioBuffer& part)
{
    pa_stream* s = m_p->stream;
    const uint32_t C = m_p->spec.channels;
    if (!s || pulse().pa_stream_get_state(s) != PA_STREAM_READY || m_iHistoryEnd == INT64_MIN || C == 0 ||
        part.format.channels != C || part.nbSamples == 0 || part.timestamp == kNoAudioTime)
        return;
    const int64_t R = part.format.sampleRate;
    const int64_t L = int64_t(m_vHistory.size() / C);
    // Frames from the part's end to the history's end. At 48000 Hz, with 14400 frames of history
    // and a part of 480 frames ending 5 ms before its end, this is 240; the part then covers
    // frames 13680 to 14160.
    const int64_t endOff = int64_t(std::llround(double(m_iHistoryEnd - (part.timestamp + part.duration()).count()) * double(R) / 1e9));
    // A part that ends after the history, or before it begins, is left out.
    if (endOff < 0 || endOff >= L)
        return;
    const int64_t jEnd = L - endOff;
    int64_t jStart = jEnd - int64_t(part.nbSamples);
    // A part that begins before the history loses its head. With jEnd 100 and 480 samples, jStart
    // is -380: 380 samples are skipped and the rest is added from frame 0 on.
    const int64_t skip = jStart < 0 ? -jStart : 0;
    jStart += skip;
    for (int64_t j = jStart; j < jEnd; ++j)
        for (uint32_t c = 0; c < C; ++c)
            m_vHistory[size_t(j) * C + c] += part.planes[c][j - jStart + skip];
    // The frames not handed to the server yet are the history's last ones: changed in place.
    int64_t queued = 0;
    for (const PlayBuf& b : m_lQueue)
        queued += b.frames - b.consumed;
    // History index of the first frame still queued. Each block covers the next n frames, and its
    // overlap with the part is copied over.
    int64_t base = L - queued;
    for (PlayBuf& b : m_lQueue) {
        const int64_t n = b.frames - b.consumed;
        const int64_t from = std::max(base, jStart), to = std::min(base + n, jEnd);
        for (int64_t j = from; j < to; ++j)
            std::memcpy(b.data + size_t(b.consumed + (j - base)) * C, &m_vHistory[size_t(j) * C], C * sizeof(float));
        base += n;
    }
    // Those the server holds are written again over themselves, up to its write index.
    const int64_t serverEnd = L - queued;
    // The rewrite runs on to the write index, past the part's end if need be, so that the index
    // stands where it was and the byte counter needs no change. With 14400 frames of history, 480
    // queued and jStart 13680, 240 frames are written again: 1920 bytes in stereo, at offset
    // -1920.
    if (jStart < serverEnd) {
        const size_t bytes = size_t(serverEnd - jStart) * C * sizeof(float);
        const int w = pulse().pa_stream_write(s, &m_vHistory[size_t(jStart) * C], bytes, nullptr, -int64_t(bytes),
                                              PA_SEEK_RELATIVE);
        if (w < 0)
            QOVLOG_WARN(pulseLogger(), "Could not write to stream: %s", pulse().pa_strerror(w));
    }
}

// Queues a mixed block, from frame `offset` on, for run() to hand over. True means that the block
// was dealt with, which includes dropping it; false tells the caller that the device is gone.
bool PulseAudioContext::write(RawAudioBufferPtr block, uint32_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A thread that ended by itself (no main loop or context) plays nothing ever again: say so,
    // so that the mixer recovers the device. While it reconnects, blocks are dropped quietly.
    if (m_eState == Finished)
        return m_p->noModule; // without the module no device would ever come back: drop quietly
    if (!block || block->nbSamples == 0 || offset >= block->nbSamples)
        return true;
    const AudioFormat f = mixFormat();
    // Blocks in a format other than the current mix format are dropped, since the queue and the
    // stream assume one frame size.
    if (m_p->stream && m_eState == Running && block->format.sampleRate == f.sampleRate &&
        block->format.channelsMask == f.channelsMask && block->format.channels == f.channels) {
        PlayBuf b;
        b.frames = block->nbSamples - offset;
        // From here the queue owns the array; it passes to the library, or is freed, when the
        // block leaves the queue.
        b.data = new float[size_t(b.frames) * f.channels];
        planar_to_interleaved(block->planes, offset, b.data, f.channels, b.frames);
        m_lQueue.push_back(b);
        // The history goes on only where this block follows it on the mix time line.
        const int64_t start = block->timestamp == kNoAudioTime ? INT64_MIN : block->timestamp.count();
        // Up to 1 ms of difference counts as following on: after an end at 100 ms, a block at
        // 100.4 ms extends the history, while one at 102 ms starts it afresh.
        if (start == INT64_MIN || offset != 0 || m_iHistoryEnd == INT64_MIN || std::llabs(start - m_iHistoryEnd) > 1000000)
            m_vHistory.clear();
        m_vHistory.insert(m_vHistory.end(), b.data, b.data + size_t(b.frames) * f.channels);
        // Keeps the last 300 ms: 48000 * 3 / 10 * 2 = 28800 floats in stereo. As a multiple of the
        // channel count it makes the cut fall between frames.
        const size_t cap = size_t(f.sampleRate) * 3 / 10 * f.channels;
        if (m_vHistory.size() > cap)
            m_vHistory.erase(m_vHistory.begin(), m_vHistory.begin() + std::ptrdiff_t(m_vHistory.size() - cap));
        // A block without a time, or one cut at its start, leaves the end unknown.
        // addLateStartLocked() then does nothing, and the next block starts a new history.
        m_iHistoryEnd = start == INT64_MIN || offset != 0 ? INT64_MIN : (block->timestamp + block->duration()).count();
        // Ends the blocking iteration, so that run() passes the block on without waiting for the
        // next tick.
        if (m_p->loop)
            pulse().pa_mainloop_wakeup(m_p->loop);
    }
    return true;
}

// While the output thread runs it mixes by itself in feed(), so the caller's request is ignored.
// Otherwise the base class does the work on the caller's thread, unless a mix is already under
// way.
void PulseAudioContext::playOut(ticks frameTime, ticks frameDuration)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_eState == Running)
            return;
    }
    std::unique_lock<std::mutex> mix(m_mixMutex, std::try_to_lock);
    if (mix.owns_lock())
        SoftwareAudioContext::playOut(frameTime, frameDuration);
}

void PulseAudioContext::voiceQueued()
{
    // The flag is set before the wakeup, so that the turn it causes finds the voice waiting.
    m_bVoiceQueued = true;
    wakeup();
}

// Mixes as much as is needed to keep the output the requested lead ahead of now. It takes m_mutex
// several times itself and must be called without it.
void PulseAudioContext::feed()
{
    // try_lock: the renderer's playOut may be recovering the device, which joins this thread.
    std::unique_lock<std::mutex> mix(m_mixMutex, std::try_to_lock);
    if (!mix.owns_lock())
        return;
    const int64_t now = nowNs();
    int64_t lead;
    int64_t buffered = -1; // what the stream itself holds (ns); -1 before its first timing report
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lead follows the requested delay within fixed bounds, so that a request of 0 still
        // leaves some audio ahead.
        lead = std::clamp<int64_t>(int64_t(m_uRequestedDelay), kMinLead, kMaxLead);
        DelayParts parts;
        if (delayPartsLocked(now, parts))
            buffered = parts.buffered;
    }
    if (m_bFreshStream.exchange(false))
        m_bPrerollPending = true;
    const int64_t horizon = now + lead;
    int64_t t = m_tNextOutputTime.count();
    // A time line this far behind (the thread was held up, the server was away) starts again
    // from now; the mixer then sets the stream right.
    if (m_tNextOutputTime == kNoAudioTime || t < now - kMaxLead)
        t = now;
    // A voice that just came is mixed now, however little is due: its start, in what was
    // written already, can be added only while the sink has not read it.
    const bool arrived = m_bVoiceQueued.exchange(false);
    // A stream that holds less than the least lead of its own is fed up to it, wherever the
    // time line is: behind a sink whose own latency exceeds the lead (a null sink starts at a
    // second or more) the late skip puts the time line that far ahead, and a stream left to run
    // dry there loses track of what plays (the next sound was set right in its middle).
    const int64_t starved = buffered >= 0 && buffered < kMinLead ? kMinLead + kFeedPeriod - buffered : 0;
    // Nothing is mixed while less than half a feed period is due, unless a voice arrived or the
    // stream is starved. This spares the mixer very short pieces.
    if (t + kFeedPeriod / 2 > horizon && !arrived && starved == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const pa_timing_info& ti = m_p->timing;
        // The earliest time at which written audio can still be changed: what plays before it has
        // already left for the sink. Without a report it is unknown, and so kNoAudioTime. It holds
        // for this one mix and is reset afterwards.
        m_tRewriteFrom = ti.timestamp.tv_sec == 0 || !m_p->stream
                             ? kNoAudioTime
                             : ticks(now + int64_t(ti.sink_usec) * 1000 + int64_t(ti.transport_usec) * 1000 + kRewriteMargin);
    }
    // The longest of three lengths: what is missing up to the horizon, the least worth mixing, and
    // what a starved stream needs. The first can be negative when an arrival or starvation led
    // here.
    playOutFed(ticks(t), ticks(std::max({horizon - t, kMinFeed, starved})), ticks(kFeedWindow), ticks(kQuietWindow));
    m_tRewriteFrom = kNoAudioTime;
    if (!m_vLateStarts.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const RawAudioBufferPtr& part : m_vLateStarts)
            if (part)
                addLateStartLocked(*part);
    }
    m_vLateStarts.clear();
}

// Time held by the stream now, from a report that is ageNs old. If the reader had caught up, just
// what was written since counts: 500 ms written, 450 at the report and 460 read give 50 ms.
// Otherwise the reader is taken to have gone on: 500 written, 400 read, 1 of transport and 20 of
// age give 79 ms.
int64_t PulseAudioContext::estimateBuffered(int64_t writtenNs, int64_t reportWrittenNs, int64_t reportReadNs,
                                            int64_t transportNs, int64_t ageNs)
{
    const int64_t queued = reportWrittenNs <= reportReadNs
                               ? writtenNs - reportWrittenNs
                               : writtenNs - reportReadNs - transportNs - ageNs;
    return std::max<int64_t>(0, queued);
}

// Adds the sink's own latency to the stream's content: 79 ms buffered and 30 ms in the sink give
// 109 ms. getRealTimeDelay() forms the same sum from its parts.
int64_t PulseAudioContext::estimateDelay(int64_t writtenNs, int64_t reportWrittenNs, int64_t reportReadNs,
                                         int64_t sinkNs, int64_t transportNs, int64_t ageNs)
{
    // No floor: after a silent gap the report is of a drained stream, and a delay above the
    // real one would have the mixer pre-roll too little silence and play the next sound early.
    return estimateBuffered(writtenNs, reportWrittenNs, reportReadNs, transportNs, ageNs) +
           std::max<int64_t>(0, sinkNs);
}

// Turns the last report, the bytes written since and the frames still queued into the parts of the
// delay. It returns false without a stream or a report, and the parts are then not to be used. The
// caller holds m_mutex.
bool PulseAudioContext::delayPartsLocked(int64_t now, DelayParts& parts) const
{
    const pa_timing_info& t = m_p->timing;
    if (t.timestamp.tv_sec == 0 || !m_p->stream)
        return false;
    const int64_t snap = (int64_t(t.timestamp.tv_sec) * 1000000 + int64_t(t.timestamp.tv_usec)) * 1000;
    parts.age = now > 0 && snap > 0 ? now - snap : 0;
    // Four bytes per float sample; a format not yet known counts as one channel, which keeps the
    // divisions below defined.
    parts.frameBytes = uint64_t(m_p->snapChannels ? m_p->snapChannels : 1) * 4;
    parts.queuedFrames = 0;
    for (const PlayBuf& b : m_lQueue)
        parts.queuedFrames += b.frames - b.consumed;
    // All frames so far, whether reported, written since or queued. In stereo, a write index of
    // 384000 bytes, 3840 bytes since and 480 queued frames make 48000 + 480 + 480 = 48960 frames,
    // 1.02 s at 48000 Hz. A negative index counts as 0.
    const int64_t written = int64_t(
        (m_uBytesSinceSnapshot + uint64_t(t.write_index > 0 ? t.write_index : 0)) / parts.frameBytes +
        parts.queuedFrames);
    const uint32_t rate = m_p->snapRate ? m_p->snapRate : 48000;
    const int64_t bytesPerSecond = int64_t(rate) * int64_t(parts.frameBytes);
    parts.buffered =
        estimateBuffered(num_ticks(written, rate).count(),
                         num_ticks(t.write_index > 0 ? t.write_index : 0, bytesPerSecond).count(),
                         num_ticks(t.read_index > 0 ? t.read_index : 0, bytesPerSecond).count(),
                         int64_t(t.transport_usec) * 1000, parts.age);
    parts.sink = std::max<int64_t>(0, int64_t(t.sink_usec) * 1000);
    return true;
}

// How long a sample mixed now takes to be heard. Before the first report the requested delay
// stands in for it.
ticks PulseAudioContext::getRealTimeDelay()
{
    const int64_t now = nowNs();
    std::lock_guard<std::mutex> lock(m_mutex);
    DelayParts parts;
    if (!delayPartsLocked(now, parts))
        return ticks(int64_t(m_uRequestedDelay));
    const pa_timing_info& t = m_p->timing;
    const int64_t delay = parts.buffered + parts.sink;
    if (qovlog::isEnabled(pulseLogger(), qovlog::Level::Debug)) {
        // Logs the first value, then one about every 10 s, and at once when the delay crosses 10
        // ms in either direction, as from 8 to 12 ms. m_iLastDelay is the value logged last, not
        // the one computed last.
        const bool crossed = (delay > 10000000) != (m_iLastDelay > 10000000);
        if (!m_bDelayLogged || now - m_iLastDelayLog > 9999999999 || crossed) {
            QOVLOG_DEBUG(pulseLogger(),
                         "AUDIO DELAY %dms ( was %dms %ldms ago) w - r = %ld tsu = %ldms wsu = %zu buf = %u t = %luus "
                         "s = %luus mrd=%ldms",
                         int(delay / 1000000), int(m_iLastDelay / 1000000),
                         long(m_bDelayLogged ? (now - m_iLastDelayLog) / 1000000 : 0),
                         long(t.write_index - t.read_index), long(parts.age / 1000000), size_t(m_uBytesSinceSnapshot),
                         unsigned(parts.queuedFrames * parts.frameBytes), static_cast<unsigned long>(t.transport_usec),
                         static_cast<unsigned long>(t.sink_usec), long(maxMixingDelay().count() / 1000000));
            m_bDelayLogged = true;
            m_iLastDelayLog = now;
            m_iLastDelay = delay;
        }
    }
    return ticks(delay);
}

// Stores the delay and wakes the loop; run() then sends the request, because stream calls belong
// on the main loop's thread. Negative delays count as 0.
void PulseAudioContext::setMaxMixingDelay(ticks delay)
{
    SoftwareAudioContext::setMaxMixingDelay(delay);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_uRequestedDelay = delay.count() > 0 ? uint64_t(delay.count()) : 0;
    if (m_uRequestedDelay != m_uAppliedDelay && m_eState == Running && m_p->loop)
        pulse().pa_mainloop_wakeup(m_p->loop);
}

namespace {

// At 48000 Hz in stereo, 100 ms give a target length of 38400 bytes. Playback begins once a
// thirtieth of a second is there: 1600 frames, or 12800 bytes. The fields set to 0xFFFFFFFF leave
// the choice to the server.
pa_buffer_attr bufferAttr(uint64_t delayNs, const pa_sample_spec& spec)
{
    pa_buffer_attr a;
    a.maxlength = 0xFFFFFFFFu;
    a.tlength = static_cast<uint32_t>(pulse().pa_usec_to_bytes(delayNs / 1000, &spec));
    a.prebuf = (spec.rate / 30) * spec.channels * 4;
    a.minreq = 0xFFFFFFFFu;
    a.fragsize = 0xFFFFFFFFu;
    return a;
}

} // namespace

// Last step of a selection, and the first one without a card. Any failure disconnects the context,
// so that run() starts over with a new connection. It takes m_mutex itself.
void PulseAudioContext::createStream()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_p->stream) {
        // A new selection replaces a stream that still plays: it must not play on beside the
        // new one, nor report its end into the new one's state.
        pulse().pa_stream_set_state_callback(m_p->stream, nullptr, nullptr);
        pulse().pa_stream_set_latency_update_callback(m_p->stream, nullptr, nullptr);
        pulse().pa_stream_disconnect(m_p->stream);
        pulse().pa_stream_unref(m_p->stream);
        m_p->stream = nullptr;
        // The old stream's report and queued blocks would give the new stream a false delay and
        // stale sound.
        m_p->timing = pa_timing_info{};
        clearQueueLocked();
    }
    m_p->stream = pulse().pa_stream_new(m_p->context, "audio", &m_p->spec, &m_p->map);
    if (!m_p->stream) {
        QOVLOG_WARN(pulseLogger(), "Cannot create playback stream: %s", pulse().pa_strerror(pulse().pa_context_errno(m_p->context)));
        pulse().pa_context_disconnect(m_p->context);
        return;
    }
    pulse().pa_stream_set_state_callback(m_p->stream, PulseCallbacks::stream_state_callback, this);
    // The callbacks are set before the connect, so that no state change is missed.
    pulse().pa_stream_set_latency_update_callback(m_p->stream, PulseCallbacks::latency_callback, this);
    const pa_buffer_attr attr = bufferAttr(m_uRequestedDelay, m_p->spec);
    // Recorded as applied because the stream starts with it; run() would otherwise request the
    // same delay again.
    m_uAppliedDelay = m_uRequestedDelay;
    // A null name lets the server choose its default sink.
    const int r = pulse().pa_stream_connect_playback(m_p->stream, m_strSinkName.empty() ? nullptr : m_strSinkName.c_str(), &attr,
                                             static_cast<pa_stream_flags_t>(kStreamFlags), nullptr, nullptr);
    if (r < 0) {
        QOVLOG_WARN(pulseLogger(), "Cannot connect playback stream: %s", pulse().pa_strerror(r));
        pulse().pa_stream_unref(m_p->stream);
        m_p->stream = nullptr;
        pulse().pa_context_disconnect(m_p->context);
    }
}

void PulseAudioContext::streamDisconnected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    streamDisconnectedLocked();
}

// For callers that hold m_mutex, such as run(). The callbacks are removed before the reference is
// given up, so that the old stream reports nothing more to this object.
void PulseAudioContext::streamDisconnectedLocked()
{
    if (m_p->stream) {
        pulse().pa_stream_set_state_callback(m_p->stream, nullptr, nullptr);
        pulse().pa_stream_set_latency_update_callback(m_p->stream, nullptr, nullptr);
        pulse().pa_stream_unref(m_p->stream);
        m_p->stream = nullptr;
    }
    m_p->timing = pa_timing_info{};
    clearQueueLocked();
}

// Linear scale with PA_VOLUME_NORM at 65536: 0.5 gives 32768. Values from 1 on are not amplified,
// and the negated test sends NaN to 0 along with negative values.
uint32_t PulseAudioContext::sinkVolume(double volume)
{
    if (volume >= 1.0)
        return PA_VOLUME_NORM;
    if (!(volume > 0.0))
        return 0;
    return static_cast<uint32_t>(volume * 65536.0);
}

namespace {

const char* lastError(pa_context* c)
{
    return pulse().pa_strerror(pulse().pa_context_errno(c));
}

} // namespace

// Begins a selection; each reply sends the next request: onCardInfo(), onSetProfile(),
// onSinkInfo(), onSetPort(), onSetVolume(), then createStream(). What an earlier selection found
// is forgotten first.
void PulseAudioContext::connectToOutput()
{
    m_bSinkFound = false;
    m_uCardIndex = soundserver::kNoIndex;
    m_uSinkIndex = soundserver::kNoIndex;
    m_uSinkChannels = 0;
    m_bBusy = true;
    // Cleared at the start, so that just the events that arrive during this selection ask for
    // another.
    m_bReselectPending = false;
    if (!m_p->server->get_card_info_by_name(
            m_strCard, [this](const soundserver::CardInfo* info, int eol) { onCardInfo(info, eol != 0); })) {
        QOVLOG_WARN(pulseLogger(), "Cannot get info for card '%s': %s.", m_strCard.c_str(), lastError(m_p->context));
        pulse().pa_context_disconnect(m_p->context);
    }
}

// Ends a selection that found nothing to play on. If an event came in meanwhile it starts the next
// one and returns true; on false the callers log what was missing, and a later hotplug event may
// try again.
bool PulseAudioContext::stopSelection()
{
    m_bBusy = false;
    if (!m_bReselectPending)
        return false;
    connectToOutput();
    return true;
}

// Called for the card found and once more at the end of the list. The profile request is sent from
// the first call, so the closing one has work to do just when no card came.
void PulseAudioContext::onCardInfo(const soundserver::CardInfo* info, bool eol)
{
    if (!eol && info) {
        QOVLOG_DEBUG(pulseLogger(), "Found card '%s' index=%u.", m_strCard.c_str(), info->index);
        m_uCardIndex = info->index;
        if (!m_p->server->set_card_profile_by_index(m_uCardIndex, m_strProfile,
                                                    [this](bool success) { onSetProfile(success); })) {
            QOVLOG_WARN(pulseLogger(), "Cannot set profile '%s' on card '%s': %s.", m_strProfile.c_str(),
                        m_strCard.c_str(), lastError(m_p->context));
            pulse().pa_context_disconnect(m_p->context);
        }
        return;
    }
    if (m_uCardIndex != soundserver::kNoIndex)
        return;
    if (!stopSelection())
        QOVLOG_WARN(pulseLogger(), "Requested card '%s' not found, will wait for hotplug.", m_strCard.c_str());
}

void PulseAudioContext::onSetProfile(bool success)
{
    if (success) {
        QOVLOG_DEBUG(pulseLogger(), "Set profile '%s' on card '%s'.", m_strProfile.c_str(), m_strCard.c_str());
        // The sinks are listed after the profile is set, because the profile decides which sinks
        // the card offers.
        if (!m_p->server->get_sink_info_list(
                [this](const soundserver::SinkInfo* info, int eol) { onSinkInfo(info, eol != 0); })) {
            QOVLOG_WARN(pulseLogger(), "Cannot get list of sinks: %s.", lastError(m_p->context));
            pulse().pa_context_disconnect(m_p->context);
        }
        return;
    }
    if (!stopSelection())
        QOVLOG_WARN(pulseLogger(), "Requested profile '%s' not found for card '%s'.", m_strProfile.c_str(),
                    m_strCard.c_str());
}

// Called for each sink and once more at the end of the list. The first sink on the card sets the
// stream's target and, with automatic channels, the mix format; then its port is requested.
void PulseAudioContext::onSinkInfo(const soundserver::SinkInfo* info, bool eol)
{
    if (!eol && info) {
        // The first sink of the card in the server's order; the others are ignored.
        if (m_bSinkFound || info->card != m_uCardIndex)
            return;
        m_bSinkFound = true;
        m_uSinkIndex = info->index;
        m_uSinkChannels = uint32_t(info->channel_map.size());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_strSinkName = info->name;
        }
        QOVLOG_DEBUG(pulseLogger(), "Found sink '%s' matching profile '%s' on card '%s'.", info->name.c_str(),
                     m_strProfile.c_str(), m_strCard.c_str());
        // The mix format, spec and map change together under the lock, before createStream() reads
        // them. The channel count comes from the mask and may be below the sink's own, which
        // m_uSinkChannels keeps for the volume.
        if (m_bAutomaticChannels) {
            const uint64_t mask = channelsMapToMask(uint32_t(info->channel_map.size()), info->channel_map.data());
            // A map of positions without mask bits (auxiliary channels only) keeps the mix as it is.
            if (mask != 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                AudioFormat f = mixFormat();
                f.channelsMask = mask;
                f.channels = AudioFormat::getNumChannels(mask);
                setMixFormat(f);
                m_p->spec.channels = static_cast<uint8_t>(f.channels > PA_CHANNELS_MAX ? PA_CHANNELS_MAX : f.channels);
                setChannelMap();
            }
        }
        if (!m_p->server->set_sink_port_by_index(info->index, m_strPort,
                                                 [this](bool success) { onSetPort(success); })) {
            QOVLOG_WARN(pulseLogger(), "Cannot set port '%s' for sink '%s': %s.", m_strPort.c_str(),
                        info->name.c_str(), lastError(m_p->context));
            pulse().pa_context_disconnect(m_p->context);
        }
        return;
    }
    // The selection is already going on with the port request, so the end of the list means
    // nothing here.
    if (m_bSinkFound)
        return;
    if (!stopSelection())
        QOVLOG_WARN(pulseLogger(), "Could not find sink matching profile '%s' for card '%s'.", m_strProfile.c_str(),
                    m_strCard.c_str());
}

void PulseAudioContext::onSetPort(bool success)
{
    if (success) {
        QOVLOG_DEBUG(pulseLogger(), "Port '%s' selected on sink '%s'.", m_strPort.c_str(), m_strSinkName.c_str());
        // The sink's own channel count: a volume of another count is refused (a stereo mix on a
        // 5.1 sink would otherwise keep the sink's volume).
        const uint32_t channels = m_uSinkChannels ? m_uSinkChannels : m_p->spec.channels;
        if (!m_p->server->set_sink_volume_by_name(m_strSinkName, channels, sinkVolume(m_dVolume),
                                                  [this](bool ok) { onSetVolume(ok); })) {
            QOVLOG_WARN(pulseLogger(), "Cannot set volume for sink '%s': %s.", m_strSinkName.c_str(),
                        lastError(m_p->context));
            // A volume that cannot be set does not stop playback: the stream is opened with the
            // volume the sink has.
            createStream();
        }
        return;
    }
    if (!stopSelection())
        QOVLOG_WARN(pulseLogger(), "Requested port '%s' not found for card '%s' with profile '%s'.", m_strPort.c_str(),
                    m_strCard.c_str(), m_strProfile.c_str());
}

void PulseAudioContext::onSetVolume(bool success)
{
    if (success)
        QOVLOG_DEBUG(pulseLogger(), "Volume set to %g%% on sink '%s'.", m_dVolume * 100, m_strSinkName.c_str());
    else
        QOVLOG_WARN(pulseLogger(), "Cannot set volume for sink '%s': %s.", m_strSinkName.c_str(),
                    lastError(m_p->context));
    // Reached on success and on failure alike, for the same reason as in onSetPort().
    createStream();
}

// Compares the name of the device the stream reports with the selected sink, since the server can
// move a stream. False without a stream or while its device is not known.
bool PulseAudioContext::playsOnSelectedSink() const
{
    if (!m_p->stream)
        return false;
    const char* device = pulse().pa_stream_get_device_name(m_p->stream);
    return device && m_strSinkName == device;
}

// For when the current output is gone. A running selection is told to start again, and a stream is
// disconnected so that its end starts a new one; with neither, nothing happens until another
// event.
void PulseAudioContext::reselectOutput()
{
    if (m_bBusy) {
        m_bReselectPending = true;
    } else if (m_p->stream) {
        // Both flags are set before the disconnect, since stream_state_callback() tests them when
        // the stream ends.
        m_bBusy = m_bReselectPending = true;
        pulse().pa_stream_disconnect(m_p->stream);
    }
}

// Unlike reselectOutput(), it starts a selection at once when there is no stream. The callers make
// sure that no selection is running.
void PulseAudioContext::joinOutput()
{
    if (!m_p->stream) {
        connectToOutput();
    } else {
        m_bBusy = m_bReselectPending = true;
        pulse().pa_stream_disconnect(m_p->stream);
    }
}

// Decides whether an event calls for a new selection. `type` packs the kind of object and what
// happened to it, so each is masked out. During a selection, change events are ignored, as setting
// a profile or port raises such events itself.
void PulseAudioContext::onHotPlug(uint32_t type, uint32_t index)
{
    const uint32_t facility = type & soundserver::kEventFacilityMask;
    const uint32_t kind = type & soundserver::kEventKindMask;
    if (facility == soundserver::kEventCard) {
        if (kind == soundserver::kEventRemove) {
            if (index == m_uCardIndex) {
                QOVLOG_WARN(pulseLogger(), "Hotplug event: our card '%s' was removed.", m_strCard.c_str());
                m_uCardIndex = soundserver::kNoIndex;
                reselectOutput();
            }
        } else if (kind == soundserver::kEventNew) {
            QOVLOG_INFO(pulseLogger(), "Hotplug event: new audio card.");
            if (m_bBusy) {
                m_bReselectPending = true;
            } else if (m_p->stream && !playsOnSelectedSink()) {
                m_bBusy = m_bReselectPending = true;
                pulse().pa_stream_disconnect(m_p->stream);
            } else {
                // Also taken when the stream already plays on the selected sink: it plays on
                // during the selection, and createStream() replaces it at the end.
                connectToOutput();
            }
        } else if (kind == soundserver::kEventChange && !m_bBusy && !playsOnSelectedSink()) {
            QOVLOG_INFO(pulseLogger(), "Hotplug event: audio card configuration changed.");
            joinOutput();
        }
    } else if (facility == soundserver::kEventSink) {
        if (kind == soundserver::kEventRemove) {
            // The server may already have moved the stream off a sink it removes, so the sink
            // selected counts as well as the one the stream reports.
            if (m_p->stream && (pulse().pa_stream_get_device_index(m_p->stream) == index || index == m_uSinkIndex)) {
                QOVLOG_WARN(pulseLogger(), "Hotplug event: our output '%s' was removed.", m_strPort.c_str());
                reselectOutput();
            }
        } else if ((kind == soundserver::kEventNew || kind == soundserver::kEventChange) && !m_bBusy &&
                   !playsOnSelectedSink()) {
            QOVLOG_INFO(pulseLogger(), "Hotplug event: new audio port.");
            joinOutput();
        }
    }
}

// The output thread. Each turn of the outer loop is one connection, from connect to teardown.
// m_mutex is held except around the library calls that can run callbacks, around feed() and during
// teardown. Without a loop, context or server object the thread ends by itself, which write() then
// reports.
void PulseAudioContext::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_p->loop)
        pulse().pa_mainloop_free(m_p->loop);
    // Tested here first, because pulse() would dereference a null table.
    m_p->noModule = !pulseModule();
    m_p->loop = m_p->noModule ? nullptr : pulse().pa_mainloop_new();
    if (!m_p->loop) {
        QOVLOG_ERROR(pulseLogger(), "Failed to allocate main loop");
        return;
    }
    {
        pa_mainloop_api* api = pulse().pa_mainloop_get_api(m_p->loop);
        const timeval first = wallIn(kFeedPeriod);
        // Freed together with the loop, so the pointer is just cleared wherever the loop goes.
        m_p->timer = api->time_new(api, &first, PulseCallbacks::feed_timer_callback, this);
    }
    while (m_eState == Running) {
        if (m_p->context)
            pulse().pa_context_unref(m_p->context);
        m_p->context = pulse().pa_context_new(pulse().pa_mainloop_get_api(m_p->loop), "svg");
        if (!m_p->context) {
            QOVLOG_ERROR(pulseLogger(), "Failed to allocate context");
            pulse().pa_mainloop_free(m_p->loop);
            m_p->loop = nullptr;
            m_p->timer = nullptr;
            return;
        }
        // The callback and the server's request object are in place before the connect, since the
        // ready state uses both.
        pulse().pa_context_set_state_callback(m_p->context, PulseCallbacks::context_state_callback, this);
        m_p->server = ms_pfnSoundServer(m_p->context, pulse().pa_mainloop_get_api(m_p->loop));
        if (!m_p->server) {
            QOVLOG_ERROR(pulseLogger(), "Failed to allocate the sound server's requests");
            pulse().pa_context_unref(m_p->context);
            m_p->context = nullptr;
            pulse().pa_mainloop_free(m_p->loop);
            m_p->loop = nullptr;
            m_p->timer = nullptr;
            return;
        }
        pa_context* context = m_p->context;
        // The connect may run the state callback, and what that starts takes m_mutex.
        lock.unlock();
        const int c = pulse().pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        lock.lock();
        if (c < 0) {
            QOVLOG_WARN(pulseLogger(), "Failed to connect to daemon: %s, will retry in 10s",
                        pulse().pa_strerror(pulse().pa_context_errno(context)));
            m_p->server.reset();
            pulse().pa_context_unref(m_p->context);
            m_p->context = nullptr;
            // The voices are mixed on meanwhile (and dropped): they must not pile up.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The 10 s are spent in waits of one feed period, so that a stop is noticed quickly
            // and feed() keeps its rhythm. The steady clock keeps changes of the wall time out of
            // it.
            while (m_eState == Running && std::chrono::steady_clock::now() < until) {
                m_cond.wait_for(lock, std::chrono::nanoseconds(kFeedPeriod), [this] { return m_eState != Running; });
                if (m_eState != Running)
                    break;
                lock.unlock();
                feed();
                lock.lock();
            }
            continue;
        }
        int result = 0;
        while (m_eState == Running) {
            lock.unlock();
            // Blocks until the feed timer, a wakeup or the server gives it something to do; the
            // callbacks run in here.
            const int r = pulse().pa_mainloop_iterate(m_p->loop, 1, &result);
            lock.lock();
            if (r < 0) {
                QOVLOG_ERROR(pulseLogger(), "Mainloop exited with code %d: %s", result, pulse().pa_strerror(r));
                result = r;
                break;
            }
            const pa_context_state_t st = pulse().pa_context_get_state(m_p->context);
            if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
                // The locked variant, as m_mutex is held here. The stream died with its context,
                // so the teardown below finds none to wait for.
                streamDisconnectedLocked();
                break;
            }
            // feed() takes m_mixMutex and then m_mutex, so calling it with m_mutex held would
            // block this thread on itself.
            lock.unlock();
            feed();
            lock.lock();
            pa_stream* s = m_p->stream;
            const bool ready = s && pulse().pa_stream_get_state(s) == PA_STREAM_READY;
            // A delay changed by setMaxMixingDelay() is sent once the stream is ready, and counts
            // as applied when the request is out; the reply is not awaited. If the request cannot
            // be made, the connection is torn down and made anew.
            if (m_uRequestedDelay != m_uAppliedDelay && ready) {
                const pa_buffer_attr attr = bufferAttr(m_uRequestedDelay, m_p->spec);
                if (pa_operation* op = pulse().pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr)) {
                    m_uAppliedDelay = m_uRequestedDelay;
                    QOVLOG_INFO(pulseLogger(), "Requested new delay: %ldms", long(m_uRequestedDelay / 1000000));
                    pulse().pa_operation_unref(op);
                } else {
                    QOVLOG_WARN(pulseLogger(), "Could not request delay change: %s",
                                pulse().pa_strerror(pulse().pa_context_errno(m_p->context)));
                    break;
                }
            }
            if (!m_lQueue.empty() && ready) {
                const uint32_t channels = m_p->spec.channels;
                size_t writable = pulse().pa_stream_writable_size(s);
                while (writable > 0 && !m_lQueue.empty()) {
                    PlayBuf& b = m_lQueue.front();
                    const size_t remaining = size_t(b.frames - b.consumed) * channels * 4;
                    float* from = b.data + size_t(b.consumed) * channels;
                    // A block that fits goes out whole and leaves the queue. The byte counter
                    // grows by what the queue loses, so the total in delayPartsLocked() stays the
                    // same.
                    if (remaining <= writable) {
                        int w;
                        if (b.consumed == 0) {
                            // Hands the array over without a copy, and freeFloats() gets the
                            // pointer that new[] returned. This is why it is done just for blocks
                            // of which nothing has been sent.
                            w = pulse().pa_stream_write_ext_free(s, from, remaining, freeFloats, b.data, 0, PA_SEEK_RELATIVE);
                        } else {
                            // The head was written before: only the tail goes, with a copy.
                            w = pulse().pa_stream_write(s, from, remaining, nullptr, 0, PA_SEEK_RELATIVE);
                            delete[] b.data;
                        }
                        b.data = nullptr;
                        m_lQueue.pop_front();
                        writable -= remaining;
                        m_uBytesSinceSnapshot += remaining;
                        if (w < 0) {
                            QOVLOG_WARN(pulseLogger(), "Could not write to stream: %s", pulse().pa_strerror(w));
                            break;
                        }
                    } else {
                        // Whole frames only. Of 480 stereo frames, with 2005 bytes writable, 250
                        // frames or 2000 bytes go out now; the other 230 stay at the head of the
                        // queue.
                        const size_t frames = writable / (size_t(channels) * 4);
                        const size_t bytes = frames * channels * 4;
                        const int w = bytes ? pulse().pa_stream_write(s, from, bytes, nullptr, 0, PA_SEEK_RELATIVE) : 0;
                        b.consumed += static_cast<uint32_t>(frames);
                        m_uBytesSinceSnapshot += bytes;
                        if (w < 0)
                            QOVLOG_WARN(pulseLogger(), "Could not write to stream: %s", pulse().pa_strerror(w));
                        break;
                    }
                }
            }
        }
        // Teardown, then a new connection at once unless a stop was asked for.
        lock.unlock();
        if (m_p->stream) {
            // Cleared so that the end of this stream does not start a selection on a context that
            // is about to go.
            m_bBusy = false;
            pulse().pa_stream_disconnect(m_p->stream);
            int r = 0;
            // Iterates until the callback has released the stream or the loop reports an error;
            // streamDisconnected() then covers the second case.
            while (r >= 0 && m_p->stream)
                r = pulse().pa_mainloop_iterate(m_p->loop, 1, nullptr);
            streamDisconnected();
        }
        if (m_p->context) {
            if (pulse().pa_context_get_state(m_p->context) != PA_CONTEXT_TERMINATED)
                pulse().pa_context_disconnect(m_p->context);
        }
        lock.lock();
        // The context is disconnected, so no reply reaches the requests' holders any more.
        m_p->server.reset();
        if (m_p->context) {
            pulse().pa_context_unref(m_p->context);
            // Cleared so that the next turn of the outer loop does not release the same context
            // again.
            m_p->context = nullptr;
        }
    }
    // Still under m_mutex, which write(), wakeup() and setMaxMixingDelay() hold while they use the
    // loop; afterwards they find a null pointer.
    if (m_p->loop) {
        pulse().pa_mainloop_free(m_p->loop);
        m_p->loop = nullptr;
        m_p->timer = nullptr;
    }
}

} // namespace svg
