/*
 * Feeds the player's audio mix and rendered frames into GStreamer app sources that belong to
 * capture pipelines. createCapturePipeline groups the sources by audio output format or video
 * scaling, so that one conversion serves a whole group. Audio blocks are converted and pushed on
 * the calling thread under audioMutex; video frames wait in a queue under m_mutex until run
 * converts them under preProcessorMutex. Push results drive the cleanup: a source whose pipeline
 * is gone is erased, then its empty group, and when the last group goes the capture is stopped.
 * stop ends the captures before it sends end of stream.
 */
#include "device/svgrender/webrtc/CaptureManager.h"

#include "device/svglib/kernels/AudioMix.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SwapChain.h"
#include "device/svgrender/webrtc/CapturePipeline.h"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

const qovlog::LoggerPtr gs_pWebRTCLogger = qovlog::getLogger(SVGDisplay::loggerName(SVGDisplay::WebRTC));

// MyAppSrc: an appsrc that knows, under its own mutex, whether it is playing, so that the
// capture side never pushes into a source that is not running.
struct MyAppSrc {
    // Must stay the first member: GObject passes the instance around as its parent type, and
    // asMine and the class functions cast that pointer straight back.
    GstAppSrc parent;
    // GObject allocates the instance as raw memory and runs no C++ constructor, so the mutex lives
    // on the heap: made in myAppSrcInit, deleted in myAppSrcFinalize.
    std::mutex* mutex;
    // Guarded by mutex; written on state changes, read by Source::push.
    bool playing;
};

namespace {

// Set in myAppSrcClassInit, which GObject runs before the first instance exists, so the instance
// functions use it without a check.
GstElementClass* s_pParentClass = nullptr;

GstStateChangeReturn myAppSrcChangeState(GstElement* element, GstStateChange transition)
{
    // The parent runs without the mutex: taking a source down can mean waiting for its streaming
    // thread, and that thread may be inside needData waiting for this same mutex.
    GstStateChangeReturn r = s_pParentClass->change_state(element, transition);
    if (r != GST_STATE_CHANGE_FAILURE) {
        MyAppSrc* self = reinterpret_cast<MyAppSrc*>(element);
        std::lock_guard<std::mutex> lock(*self->mutex);
        // The low three bits of a transition are the state it leads to. Paused to playing is 3 * 8
        // + 4 = 28, and 28 & 7 = 4, playing; playing to paused is 35, which gives 3. A failed
        // transition leaves the flag as it was.
        self->playing = (transition & 7) == GST_STATE_PLAYING;
    }
    return r;
}

void myAppSrcFinalize(GObject* object)
{
    std::mutex* mutex = reinterpret_cast<MyAppSrc*>(object)->mutex;
    // The last state change may have run on another thread (a streaming thread taking the
    // pipeline down) just before the last reference went there; GObject's reference count orders
    // it inside GLib. Taking the lock once more orders it in our own code too.
    mutex->lock();
    mutex->unlock();
    delete mutex;
    // The parent's finalize comes last, because it tears down the part of the object that our
    // struct starts with.
    G_OBJECT_CLASS(s_pParentClass)->finalize(object);
}

void myAppSrcClassInit(gpointer klass, gpointer)
{
    s_pParentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = myAppSrcFinalize;
    GST_ELEMENT_CLASS(klass)->change_state = myAppSrcChangeState;
}

void myAppSrcInit(GTypeInstance* instance, gpointer)
{
    MyAppSrc* self = reinterpret_cast<MyAppSrc*>(instance);
    self->mutex = new std::mutex;
    self->playing = false;
}

GType myAppSrcGetType()
{
    static gsize s_type = 0;
    // Several threads may ask for the type at once: one registers it, the others wait here and
    // then read the finished value. A second registration under the same name would fail.
    if (g_once_init_enter(&s_type)) {
        GType t = g_type_register_static_simple(GST_TYPE_APP_SRC, "MyAppSrc", sizeof(GstAppSrcClass),
                                                myAppSrcClassInit, sizeof(MyAppSrc), myAppSrcInit, GTypeFlags(0));
        g_once_init_leave(&s_type, t);
    }
    return static_cast<GType>(s_type);
}

MyAppSrc* asMine(GstElement* e)
{
    // An unchecked cast, valid for elements created by Source::init and no others.
    return reinterpret_cast<MyAppSrc*>(e);
}

// The callbacks' user data: the app source may call on its streaming thread while the source
// object is being destroyed on the capture thread, so the callbacks reach the object only through
// this hook, which the destructor empties and then waits out. No lock is held around the call:
// a push holding the element's mutex can call enough_data on its own thread while need_data waits
// for that mutex on another.
// Owned by both the element and the source, freed by the later of the two to let go: the
// pipeline may drop the element on one thread while another destroys the source.
struct SourceHook {
    std::atomic<webrtc::CaptureManager::Source*> source;
    std::atomic<unsigned> calls{0};
    std::atomic<int> owners{2};

    explicit SourceHook(webrtc::CaptureManager::Source* s) : source(s) {}

    void release()
    {
        // The acquire-release order makes the owner that deletes the hook see everything the other
        // one did with it before letting go.
        if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    template <typename F> void call(F&& f)
    {
        // The count goes up before the pointer is read, while detach clears the pointer before it
        // reads the count. With the default sequentially consistent order, either the callback
        // sees null or detach sees the count and waits; swapping the steps on either side would
        // let a callback run on a destroyed source.
        calls.fetch_add(1);
        if (webrtc::CaptureManager::Source* s = source.load())
            f(s);
        calls.fetch_sub(1);
    }
};

void needDataCb(GstAppSrc*, guint, gpointer hook)
{
    static_cast<SourceHook*>(hook)->call([](webrtc::CaptureManager::Source* s) { s->needData(); });
}

void enoughDataCb(GstAppSrc*, gpointer hook)
{
    static_cast<SourceHook*>(hook)->call([](webrtc::CaptureManager::Source* s) { s->enoughData(); });
}

gboolean seekDataCb(GstAppSrc*, guint64 offset, gpointer hook)
{
    // Stays FALSE when the source has already detached, so the seek is refused.
    gboolean done = FALSE;
    static_cast<SourceHook*>(hook)->call([&](webrtc::CaptureManager::Source* s) { done = s->seekData(offset); });
    return done;
}

void freeSourceHook(gpointer hook)
{
    // Runs when the element lets go of its callbacks; the other of the two releases is in detach.
    static_cast<SourceHook*>(hook)->release();
}

int64_t toMonotonic(int64_t realNs)
{
    // The offset is what real time is ahead of monotonic time: with an offset of 3000, a real time
    // of 5000 becomes 2000. Source::push needs the result on the same clock as the element's base
    // time.
    return realNs - g_qwMonotonicToRealTimeOffsetNs.load();
}

// A writable buffer of `bytes`, 16-byte aligned; null when it cannot be made.
GstBuffer* alignedBuffer(gsize bytes)
{
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    // GStreamer takes the alignment as a bit mask, one less than the number of bytes.
    params.align = 15;
    return gst_buffer_new_allocate(nullptr, bytes, &params);
}

// GStreamer's speaker positions by bit of the channel mask.
GstAudioChannelPosition positionOfBit(unsigned bit)
{
    // Bits 29 and 30 give the same front pair as bits 0 and 1. Bits 18 to 28 and those from 36 up
    // have no position here.
    switch (bit) {
    case 0:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT;
    case 1:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
    case 2:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER;
    case 3:
        return GST_AUDIO_CHANNEL_POSITION_LFE1;
    case 4:
        return GST_AUDIO_CHANNEL_POSITION_REAR_LEFT;
    case 5:
        return GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT;
    case 6:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case 7:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case 8:
        return GST_AUDIO_CHANNEL_POSITION_REAR_CENTER;
    case 9:
        return GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT;
    case 10:
        return GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT;
    case 11:
        return GST_AUDIO_CHANNEL_POSITION_TOP_CENTER;
    case 12:
        return GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case 13:
        return GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case 14:
        return GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case 15:
        return GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT;
    case 16:
        return GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER;
    case 17:
        return GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case 29:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT;
    case 30:
        return GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT;
    case 31:
        return GST_AUDIO_CHANNEL_POSITION_WIDE_LEFT;
    case 32:
        return GST_AUDIO_CHANNEL_POSITION_WIDE_RIGHT;
    case 33:
        return GST_AUDIO_CHANNEL_POSITION_SURROUND_LEFT;
    case 34:
        return GST_AUDIO_CHANNEL_POSITION_SURROUND_RIGHT;
    case 35:
        return GST_AUDIO_CHANNEL_POSITION_LFE2;
    default:
        return GST_AUDIO_CHANNEL_POSITION_INVALID;
    }
}

} // namespace

namespace webrtc {

void BufferUnref::operator()(GstBuffer* b) const
{
    if (b)
        gst_buffer_unref(b);
}

// Counts by key, or by the message itself when the key is empty. Messages with changing text, such
// as an exception's, pass a fixed key so that their variants share one counter.
void LogLimiter::log(qovlog::Level level, const std::string& message, const std::string& key)
{
    uint64_t n;
    {
        std::lock_guard<std::mutex> lock(countersMutex);
        // Counted before the level check, so messages of a disabled level use up their repeats
        // too.
        n = ++counters[key.empty() ? message : key];
    }
    if (n > kMaxRepeats || !qovlog::isEnabled(gs_pWebRTCLogger, level))
        return;
    qovlog::safeForcedLog(gs_pWebRTCLogger, level, message, __FILE__, __func__, __LINE__);
    // The notice follows the last message let through; from the next one on, the test above
    // returns early.
    if (n == kMaxRepeats)
        qovlog::safeForcedLog(gs_pWebRTCLogger, level, "Last message repeated too many times, reporting suppressed.",
                              __FILE__, __func__, __LINE__);
}

// Gives every message its full number of repeats again; called when the last pre-processor goes
// and at the end of stop.
void LogLimiter::resetLogRepeatCounters()
{
    std::lock_guard<std::mutex> lock(countersMutex);
    counters.clear();
}

// ---- sources

CaptureManager::Source::~Source()
{
    detach();
}

// Waits until running callbacks have left, so it must not be called from one, nor with the
// element's mutex held: needData may be waiting for that mutex. Calling it twice is fine, since
// the hook is null the second time.
void CaptureManager::Source::detach()
{
    // The element may outlive this object (the pipeline holds it too): empty its hook and wait
    // for a callback already inside it, so none reaches a destroyed source.
    if (auto* h = static_cast<SourceHook*>(hook)) {
        h->source.store(nullptr);
        while (h->calls.load() != 0)
            std::this_thread::yield();
        h->release();
        hook = nullptr;
    }
}

// Takes over the caller's reference to caps, on failure too. If adding to the bin throws, the hook
// is already shared with the element, and the destructor of Source gives up this side's share.
void CaptureManager::Source::init(const char* name, GstCaps* caps, const std::shared_ptr<CapturePipeline>& p,
                                  uint64_t latencyNs, uint64_t maxBytes)
{
    pipeline = p;
    GstElement* e = GST_ELEMENT(g_object_new(myAppSrcGetType(), "name", name, nullptr));
    if (!e) {
        if (caps)
            gst_caps_unref(caps);
        throw std::runtime_error(strfmt("cannot create %s", name));
    }
    appsrc.reset(e);
    // With block off, a push into a full queue returns at once. Source::push holds the element's
    // mutex during that call, and needData wants the same mutex, so a blocking push could wait for
    // room that cannot be reported. Reaching max-bytes triggers enough_data instead.
    g_object_set(e, "is-live", TRUE, "format", GST_FORMAT_TIME, "emit-signals", FALSE, "block", FALSE, "max-bytes",
                 static_cast<guint64>(maxBytes), nullptr);
    GstAppSrc* src = GST_APP_SRC(e);
    gst_app_src_set_caps(src, caps);
    if (caps)
        gst_caps_unref(caps);
    gst_app_src_set_stream_type(src, GST_APP_STREAM_TYPE_STREAM);
    // The maximum latency of -1 means no upper limit.
    gst_app_src_set_latency(src, latencyNs, static_cast<guint64>(-1));
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = needDataCb;
    callbacks.enough_data = enoughDataCb;
    callbacks.seek_data = seekDataCb;
    auto* h = new SourceHook(this);
    hook = h;
    gst_app_src_set_callbacks(src, &callbacks, h, freeSourceHook); // the element and this share the hook
    if (!gst_bin_add(GST_BIN(p->container()), e))
        throw std::runtime_error(strfmt("cannot add %s to pipeline", name));
}

// Returns false when the pipeline no longer exists, which tells the caller to erase this source. A
// dropped buffer still returns true, as the source may take later ones. Times are monotonic
// nanoseconds; size is how far the buffer moves the running offset, 1 for a video frame.
bool CaptureManager::Source::push(BufferPtr&& buffer, int64_t start, int64_t end, uint64_t size)
{
    std::shared_ptr<CapturePipeline> p = pipeline.lock();
    if (!p)
        return false;
    MyAppSrc* mine = asMine(appsrc.get());
    // Held through the push, so that the playing flag cannot change between the test and the push.
    std::lock_guard<std::mutex> lock(*mine->mutex);
    int64_t base = static_cast<int64_t>(gst_element_get_base_time(appsrc.get()));
    // Three reasons to drop: the element is not playing, the data began before the pipeline's base
    // time and would get a negative timestamp, or the queue is full until needData is called.
    if (!mine->playing || base > start || full)
        return true; // dropped
    GstAppSrc* src = GST_APP_SRC(appsrc.get());
    if (firstBuffer) {
        // Cleared whether or not a gap buffer can be made, so filling is tried once, at the first
        // buffer that is not dropped.
        firstBuffer = false;
        if (base < start) {
            uint64_t gapSize = 0;
            // If the base time is 100 ms before the first audio at 48000 Hz, a gap buffer with
            // timestamp 0 and offsets 0 to 4800 goes first, and the real buffer follows at 100 ms
            // with offset 4800.
            if (GstBuffer* gap = fillGap(static_cast<uint64_t>(start - base), gapSize)) {
                GST_BUFFER_PTS(gap) = 0;
                GST_BUFFER_DURATION(gap) = static_cast<GstClockTime>(start - base);
                GST_BUFFER_OFFSET(gap) = offset;
                GST_BUFFER_OFFSET_END(gap) = offset + gapSize;
                offset += gapSize;
                GST_BUFFER_FLAG_SET(gap, GST_BUFFER_FLAG_LIVE);
                gst_app_src_push_buffer(src, gap);
            }
        }
    }
    // gst_app_src_push_buffer takes over the reference, so the smart pointer has to let go of it.
    GstBuffer* b = buffer.release();
    GST_BUFFER_PTS(b) = static_cast<GstClockTime>(start - base);
    // An end that is missing or not after the start gives a duration of 0; the subtraction would
    // otherwise wrap to a huge unsigned value.
    GST_BUFFER_DURATION(b) = static_cast<GstClockTime>(end > start ? end - start : 0);
    GST_BUFFER_OFFSET(b) = offset;
    GST_BUFFER_OFFSET_END(b) = offset + size;
    offset += size;
    GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_LIVE);
    gst_app_src_push_buffer(src, b);
    return true;
}

void CaptureManager::Source::eos()
{
    if (appsrc)
        gst_app_src_end_of_stream(GST_APP_SRC(appsrc.get()));
}

void CaptureManager::Source::needData()
{
    // Waits for a push in progress, so full is cleared after any enoughData which that push has
    // caused.
    std::lock_guard<std::mutex> lock(*asMine(appsrc.get())->mutex);
    full = false;
}

void CaptureManager::Source::enoughData()
{
    // Must not take the element's mutex: appsrc calls this from within the push, on the thread
    // that already holds it.
    full = true;
}

bool CaptureManager::Source::seekData(uint64_t)
{
    // Live data cannot be replayed, so seeks are refused.
    return false;
}

GstBuffer* CaptureManager::Source::fillGap(uint64_t, uint64_t& size)
{
    // The default fills nothing: the stream then begins with the real buffer at its own timestamp.
    size = 0;
    return nullptr;
}

CaptureManager::VideoSource::VideoSource(uint32_t w, uint32_t h, uint32_t, uint32_t) : width(w), height(h) {}

void CaptureManager::VideoSource::init(GstCaps* caps, const std::shared_ptr<CapturePipeline>& p, uint64_t maxBytes)
{
    Source::init("videosrc", caps, p, ms_tLatency, maxBytes);
}

CaptureManager::AudioSource::AudioSource(const svg::AudioFormat& f, const std::shared_ptr<CapturePipeline>& p,
                                         uint32_t queueMs)
    : format(f)
{
    // Positions are collected from the lowest bit up, the order in which the interleaved channels
    // lie. Their number must equal the channel count; a mask of 0 yields none and ends in the
    // exception below.
    std::vector<GstAudioChannelPosition> positions;
    for (unsigned bit = 0; bit < 64; ++bit)
        if (format.channelsMask & (uint64_t(1) << bit))
            positions.push_back(positionOfBit(bit));
    GstAudioInfo* info = gst_audio_info_new();
    GstCaps* caps = nullptr;
    if (positions.size() == format.channels && format.channels > 0) {
        gst_audio_info_set_format(info, GST_AUDIO_FORMAT_F32LE, static_cast<gint>(format.sampleRate),
                                  static_cast<gint>(format.channels), positions.data());
        // gst_audio_info_set_format returns nothing, so reading the channel count back shows
        // whether it filled the structure in.
        if (GST_AUDIO_INFO_CHANNELS(info) == static_cast<gint>(format.channels))
            caps = gst_audio_info_to_caps(info);
    }
    gst_audio_info_free(info);
    if (!caps)
        throw std::runtime_error("audio format not compatible with gstream default channel order");
    // Room for queueMs of float samples: stereo at 48000 Hz with 350 ms is 2 * 16800 * 4 = 134400
    // bytes.
    Source::init("audiosrc", caps, p, ms_tLatency,
                 uint64_t(format.channels) * (uint64_t(queueMs) * format.sampleRate / 1000) * 4);
}

CaptureManager::AudioSource::~AudioSource()
{
    // Detaches while the derived part still exists; the base destructor then finds the hook empty.
    detach();
}

GstBuffer* CaptureManager::AudioSource::fillGap(uint64_t gapNs, uint64_t& size)
{
    // Turns the gap into samples per channel: 100 ms at 48000 Hz is 4800. Under 10 samples, or
    // over 0.3 seconds (14400 at that rate), no silence is made.
    size = gst_util_uint64_scale(gapNs, format.sampleRate, GST_SECOND);
    if (size < 10 || size > uint64_t(format.sampleRate) * 3 / 10) {
        size = 0;
        return nullptr;
    }
    log(qovlog::Level::Info, strfmt("Adding %u audio samples to fill gap", static_cast<unsigned>(size)),
        "Adding audio samples to fill gap");
    GstBuffer* b = alignedBuffer(size * format.channels * 4);
    if (!b) {
        size = 0;
        return nullptr;
    }
    // All-zero bytes are 0.0 in float samples, that is, silence.
    if (gst_buffer_memset(b, 0, 0, size * format.channels * 4) != size * format.channels * 4) {
        gst_buffer_unref(b);
        size = 0;
        return nullptr;
    }
    return b;
}

// ---- pre-processors

CaptureManager::PreProcessor::PreProcessor(Scaling scaling, uint32_t w, uint32_t h, uint32_t num, uint32_t den)
    : srcWidth(w), srcHeight(h), fpsNum(num), fpsDen(den), width(uint32_t(uint64_t(w) * scaling.num / scaling.den)),
      height(uint32_t(uint64_t(h) * scaling.num / scaling.den))
{
}

CaptureManager::PreProcessor::~PreProcessor() = default;

// The divider goes into the frame rate's denominator: 60/1 with a divider of 2 is announced as
// 60/2, 30 frames a second. The caller receives a reference of its own, which outlives the source
// if a push erases it.
GstElement* CaptureManager::PreProcessor::add(uint32_t divider, const std::shared_ptr<CapturePipeline>& p)
{
    std::unique_ptr<VideoSource> src = createVideoSrc(width, height, fpsNum, divider * fpsDen, p);
    GstElement* e = GST_ELEMENT(gst_object_ref(src->element()));
    sources[divider].push_back(std::move(src));
    return e;
}

size_t CaptureManager::PreProcessor::sourceCount() const
{
    size_t n = 0;
    for (const auto& [d, list] : sources)
        n += list.size();
    return n;
}

// Returns false when no source is left or the frame cannot be handled; CaptureManager::preprocess
// then erases this pre-processor along with its sources.
bool CaptureManager::PreProcessor::push(const svg::RawFrame* frame, int64_t start, int64_t end)
{
    if (frame->width != srcWidth || frame->height != srcHeight) {
        log(qovlog::Level::Warn, "Cannot push preprocessed image: Source video size mismatch");
        return false;
    }
    BufferPtr converted;
    bool first = true;
    for (auto it = sources.begin(); it != sources.end();) {
        // Sources are grouped by divider: those under 3 get a frame when the count is 0, 3, 6 and
        // so on. Groups that are not due are skipped without checking their pipelines.
        if (frameCount % it->first != 0) {
            ++it;
            continue;
        }
        for (auto s = it->second.begin(); s != it->second.end();) {
            BufferPtr b;
            // The conversion waits for the first source that is due, so a frame nobody takes costs
            // nothing, and it runs once however many sources follow.
            if (first) {
                try {
                    converted.reset(preprocess(frame));
                } catch (const std::exception& e) {
                    log(qovlog::Level::Error, strfmt("Video preprocessing failed: %s", e.what()),
                        "Video preprocessing failed");
                    return false;
                }
                first = false;
            }
            if (std::next(s) == it->second.end() && std::next(it) == sources.end()) {
                b = std::move(converted); // the last source of the frame takes the converted buffer
            } else {
                // The copy shares the pixel memory but has its own timestamps and offsets, which
                // Source::push sets for each pipeline. If the last group is not due, every source
                // gets a copy and the original is freed on return.
                b.reset(converted ? GST_BUFFER(gst_mini_object_copy(GST_MINI_OBJECT(converted.get()))) : nullptr);
                if (converted && !b) {
                    log(qovlog::Level::Error, "Video preprocessor shallow copy failed");
                    return false;
                }
            }
            // A null buffer means preprocess produced nothing for this frame; the source is kept.
            if (!b || (*s)->push(std::move(b), start, end, 1))
                ++s;
            else
                s = it->second.erase(s);
        }
        if (it->second.empty())
            it = sources.erase(it);
        else
            ++it;
    }
    ++frameCount;
    return !sources.empty();
}

void CaptureManager::PreProcessor::eos()
{
    for (auto& [d, list] : sources)
        for (auto& s : list)
            s->eos();
}

// ---- audio format handlers

void CaptureManager::SwrContextDeleter::operator()(SwrContext* c) const
{
    if (c) {
        swr_close(c);
        swr_free(&c);
    }
}

CaptureManager::AudioFormatHandler::AudioFormatHandler(const svg::AudioFormat& in, const svg::AudioFormat& out)
    : inFormat(in), outFormat(out)
{
    updateConverter();
}

// Built in place, because the source's hook stores its address. The queue holds 350 ms of audio,
// and the caller gets its own reference to the element.
GstElement* CaptureManager::AudioFormatHandler::add(const std::shared_ptr<CapturePipeline>& p)
{
    sources.emplace_back(outFormat, p, 350);
    return GST_ELEMENT(gst_object_ref(sources.back().element()));
}

// Called at construction and whenever the input's rate or mask changes. Without a converter,
// convert either interleaves the planes directly or, when the formats differ, pushes nothing.
void CaptureManager::AudioFormatHandler::updateConverter()
{
    converter.reset();
    if (inFormat.sampleRate == outFormat.sampleRate && inFormat.channelsMask == outFormat.channelsMask)
        return;
    AVChannelLayout inLayout{}, outLayout{};
    SwrContext* ctx = nullptr;
    bool ok = av_channel_layout_from_mask(&inLayout, inFormat.channelsMask) == 0 &&
              av_channel_layout_from_mask(&outLayout, outFormat.channelsMask) == 0 &&
              swr_alloc_set_opts2(&ctx, &outLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(outFormat.sampleRate),
                                  &inLayout, AV_SAMPLE_FMT_FLTP, static_cast<int>(inFormat.sampleRate), 0,
                                  nullptr) == 0 &&
              ctx && swr_init(ctx) == 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (ok) {
        converter.reset(ctx);
    } else {
        if (ctx)
            swr_free(&ctx);
        log(qovlog::Level::Warn, "Cannot create audio format converter");
    }
}

GstBuffer* CaptureManager::AudioFormatHandler::convert(const float* const* planes, uint32_t frames)
{
    // Resamples and remixes if a converter exists, then interleaves the planes into a new buffer.
    // The vectors own the converted planes and must live until the interleaving is done.
    std::vector<std::vector<float>> out;
    std::vector<const float*> outPlanes;
    const float* const* src = planes;
    uint32_t count = frames;
    if (converter) {
        // An upper bound that includes samples the resampler still holds back; swr_convert returns
        // the real count. The extra element gives each plane a valid pointer even when the bound
        // is 0.
        int n = swr_get_out_samples(converter.get(), static_cast<int>(frames));
        if (n < 0)
            throw std::runtime_error("swr resample count failed");
        out.assign(outFormat.channels, std::vector<float>(static_cast<size_t>(n) + 1));
        std::vector<uint8_t*> dst;
        for (auto& v : out)
            dst.push_back(reinterpret_cast<uint8_t*>(v.data()));
        std::vector<const uint8_t*> in;
        for (uint32_t c = 0; c < inFormat.channels; ++c)
            in.push_back(reinterpret_cast<const uint8_t*>(planes[c]));
        int got = swr_convert(converter.get(), dst.data(), n, in.data(), static_cast<int>(frames));
        if (got < 0)
            throw std::runtime_error("swr resample failed");
        for (auto& v : out)
            outPlanes.push_back(v.data());
        src = outPlanes.data();
        count = static_cast<uint32_t>(got);
    } else if (inFormat.sampleRate != outFormat.sampleRate || inFormat.channelsMask != outFormat.channelsMask ||
               inFormat.channels < outFormat.channels) {
        // Formats differ and nothing converts them: reading the mix as the output format would
        // read channels it does not have, so nothing is pushed.
        return nullptr;
    }
    // 160 mono frames make 640 bytes. The resampler may keep a short block to itself and return 0
    // frames; one byte is then allocated and the buffer is cut to size 0 below.
    gsize bytes = gsize(count) * outFormat.channels * 4;
    GstBuffer* b = alignedBuffer(bytes ? bytes : 1);
    if (!b)
        throw std::runtime_error("failed to allocate audio buffer");
    GstMapInfo map;
    if (!gst_buffer_map(b, &map, GST_MAP_WRITE)) {
        gst_buffer_unref(b);
        throw std::runtime_error("failed to map audio buffer");
    }
    if (count)
        svg::planar_to_interleaved(src, 0, reinterpret_cast<float*>(map.data), outFormat.channels, count);
    gst_buffer_unmap(b, &map);
    gst_buffer_set_size(b, static_cast<gssize>(bytes));
    return b;
}

// The output format is fixed for the handler's life, while the input may change from block to
// block. Returning false, on a failed conversion or with no sources left, makes the manager erase
// the handler.
bool CaptureManager::AudioFormatHandler::push(const svg::AudioFormat& format, const float* const* planes,
                                              uint32_t frames, int64_t start, int64_t end)
{
    if (format.sampleRate != inFormat.sampleRate || format.channelsMask != inFormat.channelsMask) {
        inFormat = format;
        updateConverter();
    } else {
        // The count can differ while rate and mask match, and convert relies on it to know how
        // many planes it may read.
        inFormat.channels = format.channels;
    }
    if (sources.empty())
        return false;
    BufferPtr converted;
    try {
        converted.reset(convert(planes, frames));
    } catch (const std::exception& e) {
        log(qovlog::Level::Error, strfmt("Audio preprocessing failed: %s", e.what()), "Audio preprocessing failed");
        return false;
    }
    if (!converted)
        return true; // nothing to push for this block; the sources stay
    for (auto s = sources.begin(); s != sources.end();) {
        BufferPtr b;
        // As with video, the last source takes the original and the others get shallow copies with
        // timestamps of their own.
        if (std::next(s) == sources.end()) {
            b = std::move(converted);
        } else {
            b.reset(GST_BUFFER(gst_mini_object_copy(GST_MINI_OBJECT(converted.get()))));
            if (!b) {
                log(qovlog::Level::Error, "Audio preprocessor shallow copy failed");
                return false;
            }
        }
        if (s->push(std::move(b), start, end, frames))
            ++s;
        else
            s = sources.erase(s);
    }
    return !sources.empty();
}

void CaptureManager::AudioFormatHandler::eos()
{
    for (auto& s : sources)
        s.eos();
}

// ---- the manager

CaptureManager::CaptureManager(SVGDisplay* d) : QOVThread("Streaming Preprocessor"), display(d) {}

CaptureManager::~CaptureManager()
{
    // An exception leaving a destructor would end the program, so it is swallowed. The captures
    // are ended before the groups are destroyed.
    try {
        stop();
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> p(preProcessorMutex);
    preProcessors.clear();
    std::lock_guard<std::mutex> a(audioMutex);
    audioHandlers.clear();
}

// Stops the worker alone: captures go on, no end of stream is sent and queued frames stay.
void CaptureManager::stopThread()
{
    QOVThread::stop();
}

// Mask 4 is the front centre and 3 the front pair. Without down-mixing, a mask of 64 or more is
// replaced by 63, the six lowest positions: a 7.1 mix with mask 1599 becomes 5.1.
svg::AudioFormat CaptureManager::selectAudioFormat(const svg::AudioFormat& mix, AudioBand band, DownMix downMix)
{
    svg::AudioFormat f;
    if (downMix == DownMixMono)
        f.channelsMask = 4;
    else if (downMix == DownMixStereo)
        f.channelsMask = 3;
    else
        f.channelsMask = mix.channelsMask < 64 ? mix.channelsMask : 63;
    // The band sets a ceiling, not a rate: a 44100 Hz mix becomes 16000 Hz for the wide band and
    // stays at 44100 Hz under the 48000 limit.
    uint32_t cap = band == AudioBandWide ? 16000 : band == AudioBandSuperWide ? 24000 : 48000;
    f.sampleRate = std::min(mix.sampleRate, cap);
    f.channels = f.channelsMask ? svg::AudioFormat::getNumChannels(f.channelsMask) : 0;
    return f;
}

// A size or rate of 0 means no limit, and neither is ever raised. For 1920x1080 with videoSize
// 1280 the scaling is 1280/1920, which gives 1280x720.
std::pair<CaptureManager::Scaling, uint32_t> CaptureManager::selectPreProcessing(uint32_t w, uint32_t h, uint32_t num,
                                                                                 uint32_t den, uint32_t videoSize,
                                                                                 uint32_t videoFPS)
{
    Scaling s;
    uint32_t longest = std::max(w, h);
    if (videoSize != 0 && videoSize < longest)
        s = Scaling{videoSize, longest};
    uint32_t rate = den ? num / den : 0;
    uint32_t divider = 1;
    // Rounded up so that the result does not exceed the wish: 60 frames a second with 25 asked for
    // gives (60 + 24) / 25 = 3, so 20 are sent.
    if (videoFPS != 0 && videoFPS < rate)
        divider = (rate + videoFPS - 1) / videoFPS;
    return {s, divider};
}

uint32_t CaptureManager::defaultAudioBitrate(const svg::AudioFormat& out)
{
    // 48000 Hz stereo gives 48000 * 2 * 4 / 3 = 128000.
    return out.sampleRate * out.channels * 4 / 3;
}

// Grows with the picture area but only with the logarithm of the frame rate: 1920x1080 at 60 gives
// about 8.49 million, and half of that for VP9 and HEVC. One frame a second or less gives 0, since
// the logarithm would not be positive.
uint32_t CaptureManager::defaultVideoBitrate(uint32_t w, uint32_t h, uint32_t num, uint32_t den, VideoCodec codec)
{
    double fps = den ? double(num) / double(den) : 0.0;
    double v = fps > 1.0 ? double(uint64_t(w) * h) * std::log(fps) : 0.0;
    uint32_t r = static_cast<uint32_t>(v);
    if (codec == VideoCodecVP9 || codec == VideoCodecHEVC)
        r /= 2;
    return r;
}

// Counts the frames between two key frames: 2 seconds at 60 frames a second is 120, so the result
// is 119. An interval that rounds to 0 stays 0.
int CaptureManager::keyFrameDistance(double interval, uint32_t num, uint32_t den)
{
    double fps = den ? double(num) / double(den) : 0.0;
    long d = std::lround(interval * fps);
    return static_cast<int>(d > 0 ? d - 1 : d);
}

// Sets up audio and video independently: an exception in either is logged, and the pipeline is
// returned all the same. A bitrate of 0 in params selects the computed default. Without a swap
// chain the rate is taken as 4999/100, which selectPreProcessing truncates to 49.
std::shared_ptr<CapturePipeline> CaptureManager::createCapturePipeline(const std::string& name, bool watchBus,
                                                                       bool useBin,
                                                                       const StreamingConfig::StreamParams& params)
{
    std::shared_ptr<CapturePipeline> p = createPipeline(name, watchBus, useBin);
    GLibPtr<GstElement> audioSrc, videoSrc;
    uint32_t audioRate = 0;
    if (params.audioCodec != AudioCodecNone && display && display->audioContext && !svg::MediaPlayer::ms_bAudioMute) {
        try {
            svg::AudioFormat mix = display->audioContext->mixFormat();
            svg::AudioFormat out = selectAudioFormat(mix, params.audioBand, params.downMix);
            audioRate = params.audioBitrate ? params.audioBitrate : defaultAudioBitrate(out);
            bool wasEmpty;
            {
                std::lock_guard<std::mutex> lock(audioMutex);
                wasEmpty = audioHandlers.empty();
                // Pipelines that want the same output format share one handler, and with it one
                // conversion.
                auto it = audioHandlers.find(out);
                if (it == audioHandlers.end())
                    it = audioHandlers.try_emplace(out, mix, out).first;
                audioSrc.reset(it->second.add(p));
            }
            // The audio thread holds the context's capture lock when it pushes (and push takes
            // audioMutex): the capture starts outside audioMutex, as stop ends it, so the two
            // locks are never taken the other way round. A handler emptied meanwhile makes the
            // next push end the capture again.
            if (wasEmpty)
                display->audioContext->startCaptureAudioOut(this);
            p->audioCodec = params.audioCodec;
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pWebRTCLogger, "Failed to setup audio source for %s: %s", name.c_str(), e.what());
        }
    }
    uint32_t videoRate = 0;
    int keyDistance = 0;
    if (params.videoCodec != VideoCodecNone) {
        uint32_t w = display ? uint32_t(std::max(0, display->region.width())) : 0;
        uint32_t h = display ? uint32_t(std::max(0, display->region.height())) : 0;
        SwapChain* chain = display ? display->getSwapChain() : nullptr;
        // The chain holds the frame period (seconds as a fraction); the rate is its inverse.
        uint32_t num = chain ? chain->frameDuration.den : 4999, den = chain ? chain->frameDuration.num : 100;
        auto [scaling, divider] = selectPreProcessing(w, h, num, den, params.videoSize, params.videoFPS);
        videoRate = params.videoBitrate ? params.videoBitrate
                                        : defaultVideoBitrate(uint32_t(uint64_t(w) * scaling.num / scaling.den),
                                                              uint32_t(uint64_t(h) * scaling.num / scaling.den), num,
                                                              den, params.videoCodec);
        keyDistance = keyFrameDistance(params.keyFrameInterval, num, den);
        try {
            std::lock_guard<std::mutex> lock(preProcessorMutex);
            bool wasEmpty = preProcessors.empty();
            auto it = preProcessors.find(scaling);
            if (it == preProcessors.end())
                it = preProcessors.emplace(scaling, createPreProcessor(scaling, w, h, num, den)).first;
            videoSrc.reset(it->second->add(divider, p));
            if (wasEmpty)
                display->startCaptureVideoOut(this);
            p->videoCodec = params.videoCodec;
        } catch (const std::exception& e) {
            QOVLOG_WARN(gs_pWebRTCLogger, "Failed to setup video source for %s: %s", name.c_str(), e.what());
        }
    }
    // Done with both mutexes released. The references obtained from add keep the elements alive
    // even if a push has erased their sources in the meantime.
    if (audioSrc)
        p->initAudio(params, audioSrc.get(), static_cast<int>(audioRate));
    if (videoSrc)
        p->initVideo(params, videoSrc.get(), keyDistance, static_cast<int>(videoRate));
    return p;
}

// Called with each block of the mix; handlers that report failure are erased, and when none
// remains the capture ends itself.
void CaptureManager::push(const svg::AudioFormat& format, const float* const* planes, uint32_t count, svg::ticks start,
                          svg::ticks end)
{
    int64_t s = toMonotonic(start.count()), e = toMonotonic(end.count());
    std::lock_guard<std::mutex> lock(audioMutex);
    for (auto it = audioHandlers.begin(); it != audioHandlers.end();) {
        if (it->second.push(format, planes, count, s, e))
            ++it;
        else
            it = audioHandlers.erase(it);
    }
    if (audioHandlers.empty() && display && display->audioContext)
        display->audioContext->stopCaptureAudioOut();
}

// The frame is moved out of the caller's pointer only if there is room. With a full queue it stays
// with the caller, and the newest frame is the one that misses out.
void CaptureManager::push(std::unique_ptr<svg::RawFrame>& frame)
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frames.size() < kMaxQueuedFrames) {
            frames.push_back(std::move(frame));
            queued = true;
        }
        m_cond.notify_all();
    }
    if (!queued)
        log(qovlog::Level::Warn, "Preprocessor queue full");
}

void CaptureManager::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_eState == Running) {
        // The wait can end for a stop request or for no reason at all, so state and queue are both
        // checked again after it.
        if (frames.empty()) {
            m_cond.wait(lock);
            continue;
        }
        std::unique_ptr<svg::RawFrame> frame = std::move(frames.front());
        frames.pop_front();
        // The queue is unlocked during the conversion, so that push can add frames without waiting
        // for it.
        lock.unlock();
        try {
            preprocess(frame.get());
        } catch (const std::exception& e) {
            log(qovlog::Level::Warn, strfmt("Preprocess failed: %s", e.what()), "Preprocess failed");
        }
        // The frame is freed before the lock is taken again, which keeps that work out of the
        // locked section.
        frame.reset();
        lock.lock();
    }
}

void CaptureManager::preprocess(const svg::RawFrame* frame)
{
    // A time of 0 means not set and stays 0; converting it would give a negative value.
    // Source::push drops such a frame once the base time is above 0.
    int64_t start = frame->startTime ? toMonotonic(frame->startTime) : 0;
    int64_t end = frame->endTime ? toMonotonic(frame->endTime) : 0;
    std::lock_guard<std::mutex> lock(preProcessorMutex);
    if (preProcessors.empty())
        return;
    for (auto it = preProcessors.begin(); it != preProcessors.end();) {
        if (it->second->push(frame, start, end))
            ++it;
        else
            it = preProcessors.erase(it);
    }
    // With no pre-processor left, capturing would be wasted work. The log counters start afresh
    // for the next capture.
    if (preProcessors.empty()) {
        if (display)
            display->stopCaptureVideoOut();
        resetLogRepeatCounters();
    }
}

// The order matters: the captures end first, so that no new data is asked for, then the sources
// get end of stream, then the worker stops, and the queue is emptied last. The groups themselves
// stay in their maps until a push or the destructor removes them.
void CaptureManager::stop()
{
    bool audio;
    {
        std::lock_guard<std::mutex> lock(audioMutex);
        audio = !audioHandlers.empty();
    }
    // Called with audioMutex released, because the audio thread may hold the capture lock while it
    // waits for audioMutex in push.
    if (audio && display && display->audioContext)
        display->audioContext->stopCaptureAudioOut();
    {
        std::lock_guard<std::mutex> lock(audioMutex);
        for (auto& [f, h] : audioHandlers)
            h.eos();
    }
    bool video;
    {
        std::lock_guard<std::mutex> lock(preProcessorMutex);
        video = !preProcessors.empty();
    }
    if (video && display)
        display->stopCaptureVideoOut();
    {
        std::lock_guard<std::mutex> lock(preProcessorMutex);
        for (auto& [s, p] : preProcessors)
            p->eos();
    }
    QOVThread::stop();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        frames.clear();
    }
    resetLogRepeatCounters();
}

void CaptureManager::handleUIEvent(const std::string&) {}

// May include pre-processors whose pipelines are already gone, since these are noticed when a
// frame is pushed.
size_t CaptureManager::preProcessorCount()
{
    std::lock_guard<std::mutex> lock(preProcessorMutex);
    return preProcessors.size();
}

// Like the pre-processors, handlers with no live pipeline are counted until the next audio block.
size_t CaptureManager::audioHandlerCount()
{
    std::lock_guard<std::mutex> lock(audioMutex);
    return audioHandlers.size();
}

// Leaves out the frame that run is converting, as it has already been taken off the queue.
size_t CaptureManager::queuedFrames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return frames.size();
}

} // namespace webrtc
