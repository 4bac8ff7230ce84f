// The GStreamer live source: thread, pipeline choice, stream states, tuning and hand-out.
#include "device/svglib/media/internal/GStreamerSource2.h"
#include "device/svglib/media/internal/MainLoopThread.h"

#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/GStreamerCaps.h"
#include "device/svglib/streaming/Slicer.h"
#include "utils/StringUtils.h"

#include <stdexcept>

namespace svg {

// Runs a GStreamer pipeline on a thread of its own and hands the packets it yields to a reader.
// open() stores the request and starts the thread; run() picks a pipeline for the URI and stays in
// the GLib main loop until that loop quits. addStream() ties a pad to an entry in the stream list
// through a sink, tuning is reached once the awaited streams are described, and getNextPacket()
// takes packets from the per-stream queues. The mutex guards the stream and sink lists, while
// building, linking and destroying sinks happens outside it.
const qovlog::LoggerPtr& gstreamerLogger()
{
    static const qovlog::LoggerPtr s = qovlog::getLogger(loggerName(MEDIA_GSTREAMER));
    return s;
}

void gstCapsUnref(GstCaps* caps)
{
    if (caps)
        gst().gst_mini_object_unref(GST_MINI_OBJECT_CAST(caps));
}

GStreamerSource2::StreamState::StreamState(StreamInfoPtr info, SharedPLLVariable& variable, const std::string& name,
                                           bool isTuned)
    : StreamingSource2::StreamState(std::move(info), variable, name, 0, 0), tuned(isTuned)
{
}

// Makes room by emptying the whole queue, not by dropping single packets. With a limit of 1000
// bytes, 900 queued and 200 arriving, 1100 is too much, so the list is cleared, the count returns
// to 0 and dropped tells the caller about the gap. A total equal to the limit still fits.
void GStreamerSource2::StreamState::boundPktList(StreamType type, std::list<std::pair<SharedPacket, bool>>& list,
                                                 uint32_t& queued, uint32_t size, bool& dropped)
{
    dropped = false;
    const uint32_t limit = type == STREAM_TYPE_VIDEO ? StreamingSource2::ms_uMaxVideoPktQueueSize
                                                     : StreamingSource2::ms_uMaxAudioPktQueueSize;
    // Widened to 64 bits so that the sum of two 32-bit sizes can't wrap around and pass as small.
    if (uint64_t(queued) + size <= limit)
        return;
    list.clear();
    queued = 0;
    dropped = true;
    QOVLOG_WARN(gstreamerLogger(), "Maximum queue size for %s exceeded (max=%u)", getStreamTypeStr(type), limit);
}

GStreamerSource2::GStreamerSource2(TopLevel* document, const std::string& name)
    : StreamingSource2(document, name), QOVThread("GStreamer main loop"), m_pContext(g_main_context_new())
{
}

GStreamerSource2::~GStreamerSource2()
{
    // The thread has to be gone first, because run() uses the loop, the context and the pipeline
    // released below.
    shutdown();
    std::vector<std::unique_ptr<Sink>> sinks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out under the lock but destroyed after it, since ending a sink can wait for a
        // streaming thread that wants this same mutex.
        sinks.swap(m_vSinks);
    }
    sinks.clear();
    m_pPipeline.reset();
    if (m_pLoop)
        g_main_loop_unref(m_pLoop);
    g_main_context_unref(m_pContext);
}

// Maps scheme and content type to a pipeline kind by exact, case-sensitive comparison. The content
// type matters for http and https only: "application/x-icy" gives "webradio", any other value
// "auto". An empty result means the scheme is not handled, which run() turns into an exception.
std::string GStreamerSource2::pipelineKind(const std::string& scheme, const std::string& contentType)
{
    if (scheme == "http" || scheme == "https")
        return contentType == "application/x-icy" ? "webradio" : "auto";
    if (scheme == "rtsp" || scheme == "rtp" || scheme == "udp" || scheme == "rtmp" || scheme == "rtmps" ||
        scheme == "srt")
        return "auto";
    return std::string();
}

// True means only that the thread was started. The pipeline is built later in run(), so an unknown
// scheme or a missing GStreamer is logged there and not returned here.
bool GStreamerSource2::open(const URI& uri, const std::string& type, const std::string& device, bool audioWanted,
                            bool videoWanted, ticks audioDelayNs, ticks bufferingNs, StreamingTransport t,
                            StreamingPacketization p, uint32_t num, uint32_t den, int32_t prog, int32_t aPID,
                            int32_t vPID, int32_t sPID, const std::string& audioSel, const std::string& subtitleSel,
                            Container*)
{
    StreamingSource2::open(uri, type, device, audioDelayNs, bufferingNs, t, p, num, den, prog, aPID, vPID, sPID,
                           audioSel, subtitleSel);
    m_strUserURI = uri.toUserString();
    m_bWantAudio = audioWanted;
    m_bWantVideo = videoWanted;
    // Made before start(), as run() expects the loop to exist. It is kept for later opens and
    // released in the destructor.
    if (!m_pLoop)
        m_pLoop = g_main_loop_new(m_pContext, FALSE);
    try {
        start();
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "Failed to start streaming thread for '%s': %s", m_strUserURI.c_str(), e.what());
        exchangeState(3);
        return false;
    }
    return true;
}

void GStreamerSource2::run()
{
    m_runningThread = std::this_thread::get_id();
    // Must come before the pipeline is built: a bus signal watch attaches to the thread's default
    // context at that moment, and only this context is served by the loop below.
    g_main_context_push_thread_default(m_pContext);
    // Names the phase in progress, both for the warning text and for deciding in the handler
    // whether the pipeline still needs stopping.
    const char* step = "create";
    try {
        const URI u = uri();
        const std::string kind = pipelineKind(u.getScheme(), contentType);
        if (kind.empty())
            throw std::runtime_error(strfmt("Unknown protocol for streaming: '%s'", u.getScheme().c_str()));
        if (!gstModule())
            throw std::runtime_error("GStreamer is not available");
        m_pPipeline.reset();
        if (kind == "webradio")
            m_pPipeline = std::make_unique<WebRadioPipeline>(*this, u);
        else
            m_pPipeline = std::make_unique<AutoPipeline>(*this, u, audio, subtitles);
        step = "start";
        m_pPipeline->start();
        step = "run";
        g_main_loop_run(m_pLoop);
        step = "stop";
        m_pPipeline->stop();
    } catch (const std::exception& e) {
        QOVLOG_WARN(gstreamerLogger(), "Failed to %s streaming pipeline for '%s': %s", step, m_strUserURI.c_str(),
                    e.what());
        // If stop() itself threw, it is not tried a second time.
        if (m_pPipeline && std::string(step) != "stop") {
            try {
                m_pPipeline->stop();
            } catch (const std::exception&) {
                // Logged above; the pipeline goes anyway.
            }
        }
    }
    std::vector<std::unique_ptr<Sink>> sinks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sinks.swap(m_vSinks);
    }
    sinks.clear();
    // Released while the context is still this thread's default, and after the sinks that were
    // added to it.
    m_pPipeline.reset();
    g_main_context_pop_thread_default(m_pContext);
    m_runningThread = std::thread::id();
}

void GStreamerSource2::shutdown()
{
    quitLoopAndJoin(*this, m_runningThread, m_pLoop, m_pContext);
}

// From state 3 on, getNextPacket() answers 4 without looking at the queues, so packets still
// waiting are no longer handed out.
void GStreamerSource2::notifyEOS()
{
    exchangeState(3);
    shutdown();
}

void GStreamerSource2::checkTuned()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    checkTunedLocked();
}

// Expects m_mutex to be held. Decides from the stream list whether the source counts as tuned, and
// does nothing when it does not, so it can be called after every change.
void GStreamerSource2::checkTunedLocked()
{
    bool haveAudio = false, haveVideo = false;
    for (const auto& s : streams) {
        if (!s->info)
            continue;
        const auto* g = dynamic_cast<const StreamState*>(s.get());
        if (!g)
            continue; // the caption stream the base added
        if (s->info->type == STREAM_TYPE_VIDEO || s->info->type == STREAM_TYPE_AUDIO) {
            // One undescribed audio or video stream holds back the whole source, even if its kind
            // was not wanted. Subtitle streams are not waited for.
            if (!g->tuned)
                return;
            (s->info->type == STREAM_TYPE_VIDEO ? haveVideo : haveAudio) = true;
        }
    }
    // A wanted kind the collection lacks is not waited for (a video-only stream with both
    // wanted), yet a stream with none of the wanted kinds still never tunes.
    const bool awaitAudio = m_bWantAudio && (!m_bCollectionKnown || m_bCollectionAudio);
    // Until the collection is known, each wanted kind is awaited. With both wanted and a
    // collection of video only, awaitAudio turns false and a tuned video stream is enough.
    const bool awaitVideo = m_bWantVideo && (!m_bCollectionKnown || m_bCollectionVideo);
    const bool wantedPresent = (m_bWantAudio && haveAudio) || (m_bWantVideo && haveVideo);
    bool tuned;
    // Without streams, only a source that wants neither kind is tuned.
    if (streams.empty())
        tuned = !m_bWantAudio && !m_bWantVideo;
    else
        tuned = (!awaitAudio || haveAudio) && (!awaitVideo || haveVideo) &&
                (wantedPresent || (!m_bWantAudio && !m_bWantVideo));
    if (!tuned)
        return;
    // Keeps afterTuned() from running again when a further stream is described while the state is
    // already 1.
    if (state() != 1) {
        afterTuned();
        exchangeState(1);
    }
}

// The check is repeated because this news alone can complete tuning: with both kinds wanted and
// video already tuned, a call with (false, true) ends the wait for audio.
void GStreamerSource2::setCollectionKinds(bool audio, bool video)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCollectionKnown = true;
    m_bCollectionAudio = audio;
    m_bCollectionVideo = video;
    checkTunedLocked();
}

// Expects m_mutex to be held. An index outside the list is ignored.
void GStreamerSource2::notifySinkTunedLocked(Sink& sink)
{
    const int32_t i = sink.streamIndex();
    if (i < 0 || size_t(i) >= streams.size())
        return;
    auto& s = static_cast<StreamState&>(*streams[size_t(i)]);
    s.tuned = true;
    // The slicer's description replaces the one taken from the caps before the check runs, so
    // whatever follows tuning sees the newer one.
    if (sink.slicer())
        s.info = sink.slicer()->streamInfo();
    checkTunedLocked();
}

// Returns 0 with a packet, 1 when there is none to give now, and 4 once the state is above 1. An
// empty queue, a bad index, the caption stream and a pending startup all give 1.
int GStreamerSource2::getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity)
{
    if (state() > 1)
        return 4;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || size_t(index) >= streams.size() || index == captionStream)
        return 1;
    auto* s = dynamic_cast<StreamState*>(streams[size_t(index)].get());
    if (!s || s->packets.empty() || startupPending)
        return 1;
    // Copied into the stream because the queue entry is removed below. The pointer handed out
    // refers to this copy, so the next packet taken from the same stream overwrites it.
    s->current = s->packets.front().first;
    discontinuity = s->packets.front().second;
    if (s->current.info)
        s->info = s->current.info;
    // ticks::min() marks a packet without a timestamp and must stay unchanged. Otherwise the
    // delays add up: a pts of 1000 with delays of 200, 0 and 300 becomes 1500, and an audio delay
    // of 50 makes it 1550 for audio only.
    if (s->current.pts != ticks::min()) {
        s->current.pts += requestedDelay + maxPipeDelay + buffering;
        if (s->info && s->info->type == STREAM_TYPE_AUDIO)
            s->current.pts += audioDelay;
    }
    packet = &s->current;
    // Keeps the byte count in step with the list, as boundPktList() judges the limit by it.
    s->queued -= s->current.size;
    s->packets.pop_front();
    return 0;
}

// Corrects packets that were queued earlier. Each timestamp goes through the stream's own PLL
// first and the source's second, and the packet's ppm is the sum of both.
void GStreamerSource2::afterBuffering()
{
    for (size_t i = 0; i < streams.size(); ++i) {
        if (int32_t(i) == captionStream)
            continue;
        auto* s = dynamic_cast<StreamState*>(streams[i].get());
        if (!s)
            continue;
        for (auto& [p, flag] : s->packets) {
            if (p.pts != ticks::min())
                p.pts = sourcePll.adjustTS(s->pll.adjustTS(p.pts));
            p.ppm = s->pll.ppmInt + sourcePll.ppmInt;
        }
    }
}

void GStreamerSource2::addStream(const GstPadPtr& pad, const std::string& language, bool subtitle, bool withQueue)
{
    GstCapsPtr caps(gst().gst_pad_query_caps(pad.get(), nullptr));
    try {
        addStream(pad, caps, language, subtitle, withQueue);
    } catch (const padlink_error&) {
        // padlink_error is itself a std::exception, so it is caught first; the handler below would
        // turn it into a plain runtime_error and lose its link code.
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(strfmt("Failed to setup media stream with caps '%s': %s",
                                        GStreamerCaps::capsText(caps.get()).c_str(), e.what()));
    }
}

void GStreamerSource2::addStream(const GstPadPtr& pad, const GstCapsPtr& caps, const std::string& language,
                                 bool subtitle, bool withQueue)
{
    bool complete = false, framed = false;
    int nal = 0;
    auto info = GStreamerCaps::infoFromCaps(caps.get(), language, subtitle, complete, framed, nal);
    addStream(pad, info, complete, framed, nal, withQueue, caps.get());
}

// Finds or makes the stream entry, then builds a sink and links the pad to it, directly or through
// a queue. A null description or another stream type returns quietly and leaves the pad unlinked.
// Any failure after that throws.
void GStreamerSource2::addStream(const GstPadPtr& pad, const std::shared_ptr<StreamInfo>& info, bool complete,
                                 bool framed, int nal, bool withQueue, const GstCaps* madeFrom)
{
    const GstModule& g = gst();
    if (!info ||
        (info->type != STREAM_TYPE_VIDEO && info->type != STREAM_TYPE_AUDIO && info->type != STREAM_TYPE_SUBTITLE))
        return;
    // Pads of one type share an entry: if video got 0 and audio 1, a later audio pad gets 1 again,
    // and the entry keeps its description and queue.
    int32_t index = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < streams.size(); ++i) {
            if (int32_t(i) != captionStream && streams[i]->info && streams[i]->info->type == info->type) {
                index = int32_t(i);
                break;
            }
        }
        if (index < 0) {
            index = int32_t(streams.size());
            const std::string name = strfmt("%s:%d(%s)", m_strUserURI.c_str(), index, getCodecTypeStr(info->codec));
            streams.push_back(std::make_unique<StreamState>(info, pllVariable, name, complete));
        }
    }
    // GStreamer returns a copy that must be freed. The pad's name becomes the sink's name, by
    // which removeSinkByName() finds it.
    gchar* padName = g.gst_object_get_name(GST_OBJECT_CAST(pad.get()));
    const std::string name = padName ? padName : "";
    g.g_free(padName);
    // The elements are made, added and linked without the source lock: GStreamer takes its bin,
    // pad and state locks there, and a streaming thread that holds one of them may be waiting for
    // the source lock to queue a packet. A sink that fails goes the same way.
    auto sink = std::make_unique<Sink>(*this, complete, info, name, index, framed, nal, withQueue,
                                       madeFrom ? GStreamerCaps::capsText(madeFrom) : std::string());
    GstBin* bin = GST_BIN_CAST(m_pPipeline->pipeline());
    if (sink->queue() && !g.gst_bin_add(bin, sink->queue()))
        throw std::runtime_error("Failed to add app queue");
    if (!g.gst_bin_add(bin, sink->appSink()))
        throw std::runtime_error("Failed to add app sink");
    if (sink->queue()) {
        GstPadPtr queueSink(g.gst_element_get_static_pad(sink->queue(), "sink"));
        if (!queueSink)
            throw std::runtime_error("Failed to get queue sink pad");
        if (GstPadLinkReturn r = g.gst_pad_link(pad.get(), queueSink.get()); r != GST_PAD_LINK_OK)
            throw padlink_error(r);
        GstPadPtr queueSrc(g.gst_element_get_static_pad(sink->queue(), "src"));
        if (!queueSrc)
            throw std::runtime_error("Failed to get queue src pad");
        if (GstPadLinkReturn r = g.gst_pad_link(queueSrc.get(), sink->sinkPad()); r != GST_PAD_LINK_OK)
            throw padlink_error(r);
        // An element added to a bin that is already running does not take over its state by
        // itself; unsynced, it would not process data.
        if (!g.gst_element_sync_state_with_parent(sink->queue()))
            throw std::runtime_error("Failed to sync app queue");
    } else if (GstPadLinkReturn r = g.gst_pad_link(pad.get(), sink->sinkPad()); r != GST_PAD_LINK_OK) {
        throw padlink_error(r);
    }
    if (!g.gst_element_sync_state_with_parent(sink->appSink()))
        throw std::runtime_error("Failed to sync app sink");
    // The sink joins the list only once it is fully linked. On an earlier throw the local pointer
    // destroys it, with the lock not held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vSinks.push_back(std::move(sink));
    QOVLOG_DEBUG(gstreamerLogger(), "CONNECTED PADS: %s", sinkNames().c_str());
}

void GStreamerSource2::removeSinkByName(const std::string& name)
{
    // The sink goes after the lock is released: stopping its appsink waits for its streaming
    // thread, which may be waiting for the lock to queue a packet.
    std::unique_ptr<Sink> gone;
    // Declared after the pointer above, so it is destroyed first: the mutex is free by the time
    // the sink goes.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_vSinks.begin(); it != m_vSinks.end(); ++it) {
        if ((*it)->name() == name) {
            gone = std::move(*it);
            m_vSinks.erase(it);
            break;
        }
    }
    QOVLOG_DEBUG(gstreamerLogger(), "CONNECTED PADS: %s", sinkNames().c_str());
}

// Reads the sink list without locking, so the caller must hold m_mutex.
std::string GStreamerSource2::sinkNames()
{
    std::vector<std::string> names;
    for (const auto& s : m_vSinks)
        names.push_back(s->name());
    return ::join(names, ", ");
}

// Nothing here keeps the new object, so it belongs to the caller.
MMSource2* gstreamerSource2Factory(TopLevel* topLevel, const std::string& syncVar)
{
    return new GStreamerSource2(topLevel, syncVar);
}

} // namespace svg
