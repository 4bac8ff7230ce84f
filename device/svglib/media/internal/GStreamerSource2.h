// svg::GStreamerSource2: the live source of network streams played through GStreamer (ICY web
// radio over HTTP(S); rtsp, rtp, udp, rtmp, rtmps, srt and other HTTP streams through
// uridecodebin3). A thread "GStreamer main loop" runs a GLib main loop on a context of its own,
// on which the pipeline's bus is watched. Each pad becomes a stream state (one per stream type)
// fed by a Sink: an appsink whose buffers are converted to start codes, cut into access units by
// a slicer, mapped to local time by the loops and queued, bounded, under the source lock (the
// thread object's). The player thread takes packets with getNextPacket under the same lock.
// Folder-private: made by svg::gstreamerSource2Factory; tests use the sink conversion and the
// stream choice.
#pragma once

#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/StreamingSource2.h"
#include "device/svglib/media/internal/GstModule.h"
#include "utils/GLibPtr.h"
#include "utils/QOVThread.h"

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace svg {

class StreamingPipeline;

// GStreamer objects are GObjects (GLibPtr copies add references, floating ones are sunk); caps
// are mini objects, released through the module.
void gstCapsUnref(GstCaps* caps);
using GstElementPtr = GLibPtr<GstElement>;
using GstPadPtr = GLibPtr<GstPad>;
using GstCapsPtr = GLibPtr<GstCaps, gstCapsUnref>;
using GstStreamPtr = GLibPtr<GstStream>;

// The GStreamer logger ("gstreamer" under "media").
const qovlog::LoggerPtr& gstreamerLogger();

class GStreamerSource2 : public StreamingSource2, public QOVThread {
public:
    class Sink;

    class StreamState : public StreamingSource2::StreamState {
    public:
        StreamState(StreamInfoPtr info, SharedPLLVariable& variable, const std::string& name, bool tuned);
        // Empties the list when `size` more bytes would pass the limit of `type`; `dropped` then.
        static void boundPktList(StreamType type, std::list<std::pair<SharedPacket, bool>>& list, uint32_t& queued,
                                 uint32_t size, bool& dropped);
        std::list<std::pair<SharedPacket, bool>> packets;
        uint32_t queued = 0;
        SharedPacket current;
        bool pendingDiscontinuity = false;
        bool tuned;
        uint64_t feeder = 0; // the serial of the sink whose packet came last
    };

    GStreamerSource2(TopLevel* document, const std::string& name);
    ~GStreamerSource2() override;

    bool open(const URI& uri, const std::string& contentType, const std::string& deviceType, bool wantAudio,
              bool wantVideo, ticks audioDelay, ticks buffering, StreamingTransport transport,
              StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t program, int32_t audioPID,
              int32_t videoPID, int32_t subtitlesPID, const std::string& audio, const std::string& subtitles,
              Container* container) override;
    int getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity) override;
    void afterBuffering() override;

    void shutdown();
    void notifyEOS();
    void checkTuned();
    void checkTunedLocked();
    void notifySinkTunedLocked(Sink& sink);
    // The kinds of stream the demuxer's collection holds: a wanted kind it lacks will never come
    // and no longer holds the tuning (checked again here).
    void setCollectionKinds(bool audio, bool video);

    // From the pipelines' callbacks; throw std::runtime_error (or padlink_error).
    void addStream(const GstPadPtr& pad, const std::string& language, bool subtitle, bool withQueue);
    void addStream(const GstPadPtr& pad, const GstCapsPtr& caps, const std::string& language, bool subtitle,
                   bool withQueue);
    // `madeFrom`: the caps that `info` describes, when known.
    void addStream(const GstPadPtr& pad, const std::shared_ptr<StreamInfo>& info, bool complete, bool framed,
                   int nalLengthSize, bool withQueue, const GstCaps* madeFrom = nullptr);
    void removeSinkByName(const std::string& name);
    std::string sinkNames();

    bool wantAudio() const { return m_bWantAudio; }
    bool wantVideo() const { return m_bWantVideo; }
    StreamingPipeline* pipeline() const { return m_pPipeline.get(); }
    // The source URI as users see it (no password).
    const std::string& userURI() const { return m_strUserURI; }
    std::mutex& sourceLock() { return m_mutex; }
    // The scheme's pipeline kind ("webradio", "auto") or "" for schemes no pipeline plays.
    static std::string pipelineKind(const std::string& scheme, const std::string& contentType);

protected:
    void run() override;

private:
    friend class Sink;
    bool m_bWantAudio = false;
    bool m_bWantVideo = false;
    // From the latest stream collection, once one came (guarded by the source lock).
    bool m_bCollectionKnown = false, m_bCollectionAudio = false, m_bCollectionVideo = false;
    GMainContext* m_pContext = nullptr;
    GMainLoop* m_pLoop = nullptr;
    std::unique_ptr<StreamingPipeline> m_pPipeline;
    std::vector<std::unique_ptr<Sink>> m_vSinks; // guarded by the source lock
    std::string m_strUserURI;
    std::atomic<std::thread::id> m_runningThread{};
};

class GStreamerSource2::Sink {
public:
    // Called without the source lock (it takes it to tune the stream). Throws std::runtime_error.
    // `madeFromCaps`: the caps (as text) `info` came from, when known: a first caps event that
    // brings others (the decoder switched the pad to another stream) is applied.
    Sink(GStreamerSource2& source, bool complete, const std::shared_ptr<StreamInfo>& info, const std::string& name,
         int32_t streamIndex, bool framed, int nalLengthSize, bool withQueue,
         const std::string& madeFromCaps = std::string());
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Installs the description and its slicer (throws on refusal, keeping the old ones).
    // `locked`: the caller holds the source lock.
    void setNewStreamInfo(bool complete, const std::shared_ptr<StreamInfo>& info, bool framed, int nalLengthSize,
                          bool locked = false);

    GstFlowReturn new_sample(GstAppSink* sink);
    void eos(GstAppSink* sink);
    GstFlowReturn new_preroll(GstAppSink* sink);
    GstPadProbeReturn downstream_event(GstPad* pad, GstPadProbeInfo* info);

    // The bytes of one buffer as the slicer takes them. Returns false when the buffer is
    // skipped; `out` then is empty. Every length is checked before anything is written; with
    // `inPlace` (a writable 4-byte buffer) the start codes replace the lengths in `data`.
    static bool convert(uint32_t nalLengthSize, QOVCodecType codec, uint8_t* data, size_t size, bool inPlace,
                        std::vector<uint8_t>& out, bool& usedInPlace);

    // One access unit from the slicer, under the source lock.
    void accessUnit(MMSource2::SharedPacket& packet, int64_t wallClock);

    const std::string& name() const { return m_strName; }
    int32_t streamIndex() const { return m_iStreamIndex; }
    MMSource2::Slicer* slicer() const { return m_pSlicer.get(); }
    GstElement* appSink() const { return m_appSink.get(); }
    GstElement* queue() const { return m_queue.get(); }
    GstPad* sinkPad() const { return m_sinkPad.get(); }
    uint32_t nalLengthSize() const { return m_uNALLengthSize; }

    // One buffer's way through conversion and slicer (the body of new_sample).
    void pushBuffer(GstBuffer* buffer, int64_t time, int64_t now);

private:
    void logDescription(const char* verb, const StreamInfo& info);

    GStreamerSource2& m_source;
    const uint64_t m_uSerial;
    int32_t m_iStreamIndex;
    std::string m_strName;
    GstElementPtr m_queue;
    GstElementPtr m_appSink;
    GstPadPtr m_sinkPad;
    std::unique_ptr<MMSource2::Slicer> m_pSlicer;
    uint32_t m_uNALLengthSize = 0;
    bool m_bSkipNextCaps = true;
    std::string m_strMadeFromCaps;
    // Set last by the constructor and read first by every callback: GStreamer starts the
    // streaming threads through GLib's thread pool, whose hand-over the thread sanitizer cannot
    // see; this makes the constructed sink visible to it.
    std::atomic<bool> m_bMade{false};
    std::vector<uint8_t> m_scratch; // converted bytes, reused from buffer to buffer
};

// Texts of the debug logs.
std::string describeTags(const GstTagList* tags);
std::string describeStream(GstStream* stream);
std::string describeCollection(GstStreamCollection* collection);

class StreamingPipeline : public GStreamerPipeline {
public:
    StreamingPipeline(GStreamerSource2& source, const std::string& name);
    ~StreamingPipeline() override;
    void stateChanged(int32_t oldState, int32_t newState, int32_t pending) override;
    void endOfStream() override;
    void errorMsg(GstObject* object, const char* text, const char* debug) override;
    virtual void start();
    virtual void stop();
    virtual void onTags(const std::string& pad, const GstTagList* tags);
    virtual void onStreamCollection(const std::string& pad, GstStreamCollection* collection);
    virtual void onStreamStart(const std::string& pad, unsigned groupId, const GstStreamPtr& stream);
    virtual void onStreamGroupDone(const std::string& pad, unsigned groupId);

protected:
    GStreamerSource2& m_source;
};

class WebRadioPipeline : public StreamingPipeline {
public:
    WebRadioPipeline(GStreamerSource2& source, const URI& uri);
    ~WebRadioPipeline() override;
    void stateChanged(int32_t oldState, int32_t newState, int32_t pending) override;
    void onPadAdded(GstElement* element, GstPad* pad);
    GstPadProbeReturn onEvent(GstPad* pad, GstPadProbeInfo* info);

private:
    GstElementPtr m_httpSrc;
    GstElementPtr m_demux;
    GstPadPtr m_pad;
    std::mutex m_padLock; // guards m_pad
};

class AutoPipeline : public StreamingPipeline {
public:
    AutoPipeline(GStreamerSource2& source, const URI& uri, const std::string& audio, const std::string& subtitles);
    ~AutoPipeline() override;
    void stateChanged(int32_t oldState, int32_t newState, int32_t pending) override;
    void onStreamStart(const std::string& pad, unsigned groupId, const GstStreamPtr& stream) override;

    void onPadAdded(GstElement* element, GstPad* pad);
    void onPadRemoved(GstElement* element, GstPad* pad);
    void onNoMorePads(GstElement* element);
    GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message);

    // The selection pass over one collection: true when the selected set changed, with every
    // selected id in `ids`. Audio streams taken only because no language matched give way to
    // the matching one once a later pass knows the languages.
    bool selectStreams(GstStreamCollection* collection, std::vector<std::string>& ids);
    static uint32_t audioIndexOf(const std::string& selector);
    // Whether a stream's "language-code" tag (ISO 639-1 or 639-2, as demuxers give it) names
    // the language of `selector` (a code of either form, any case).
    static bool languageCodeMatches(const std::string& code, const std::string& selector);
    // The stream tags of the decoder's last collection changed (any thread): a new pass runs on
    // the source's main loop.
    void onCollectionStreamNotify(GstStreamCollection* collection, GstStream* stream, GParamSpec* property);

    uint32_t audioIndex() const { return m_uAudioIndex; }
    std::string subtitleLanguage();

    // The one sender a udp:// or rtp:// URI names with its "source" query item (an IPv4
    // address, host order; the native live source reads the same item); 0 when it names none.
    static uint32_t namedSender(const URI& uri);
    // Whether a datagram whose sender udpsrc recorded as `from` (null: none recorded) may pass.
    static bool senderAllowed(GSocketAddress* from, uint32_t sender);
    // Each UDP receiver the decoder makes (its source, or inside a source bin) drops every
    // datagram of another sender than the named one.
    void onSourceSetup(GstElement* decoder, GstElement* source);
    void onDeepElementAdded(GstBin* bin, GstBin* child, GstElement* element);
    GstPadProbeReturn onDatagram(GstPad* pad, GstPadProbeInfo* info);

private:
    void filterSender(GstElement* element);

    std::string m_strScheme;
    uint32_t m_uSender = 0; // namedSender of the URI
    // Source bins watched for their UDP receivers, with the handler ids (the selection lock).
    std::vector<std::pair<GstElementPtr, unsigned long>> m_vSourceSignals;
    std::string m_strAudio;
    uint32_t m_uAudioIndex = 0;
    std::string m_strSubtitles;
    std::string m_strSubtitleLanguage;
    bool m_bSubtitleFlag = false;
    GstElementPtr m_decoder;
    std::mutex m_selectionLock; // guards the two containers and the subtitle language and flag
    std::set<std::string> m_selected;
    std::map<std::string, std::string> m_padStreams;
    std::vector<unsigned long> m_vSignals;
    // Selected audio ids: taken by the fallback, and chosen by the selector (both guarded by
    // the selection lock).
    std::set<std::string> m_fallbackAudio;
    std::set<std::string> m_chosenAudio;
    // The decoder's last collection, whose tag changes start a new pass (the selection lock).
    GLibPtr<GstStreamCollection> m_collection;
    unsigned long m_uCollectionNotify = 0;
    bool m_bPassPosted = false;
    // The fallback waits for the languages until the decoder's last pad (m_bLanguagesAwaited);
    // the last pass deferred it (m_bAudioDeferred).
    bool m_bLanguagesAwaited = true;
    bool m_bAudioDeferred = false;
    bool m_bSending = false, m_bSendPending = false; // a thread sends the selection; a newer one waits

    // A pass; when it changed the selection, `heading` and the collection are logged and the
    // decoder gets the selected set.
    // `everyCollection`: sent even when the set is unchanged (a new collection of the decoder).
    void selectAndSend(GstStreamCollection* collection, const std::string& heading, bool everyCollection = false);
    void watchCollection(GstStreamCollection* collection);
    void postSelectionPass();
};

} // namespace svg
