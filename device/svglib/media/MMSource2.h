// svg::MMSource2: the demux source of one playing medium. It opens one resource, describes its
// elementary streams (svg::StreamInfo) and, each time the medium advances, hands each stream's
// packets to the sink attached to that stream (svg::MMSource2::Sink: the audio, video and
// subtitle sinks). File sources (svg::FileSource2) read on the caller's thread, live sources on
// threads of their own. `openResAc` is the one factory: it follows SDP, ASX and RAM
// redirections, picks a live engine by scheme and falls back to the file sources.
//
// A source is owned through svg::MMSource2UPtr, whose release calls `detach`; sinks are not
// owned; a packet handed to a sink's `send` stays the caller's. The thread that opened the source
// drives it (setSink, demuxToTime, detach).
#pragma once

#include "device/svglib/media/StreamInfo.h"
#include "device/svglib/smil/Ticks.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/URI.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ContentType;
class ResAc;

namespace svg {

class BitstreamParser;
class Container;
class Frame;
class MMSource2;
class Packet;
struct RedirectionText;
class TopLevel;
class VideoStreamInfo;

// The `qov:streaming` attribute: 0 none, 1 "auto", 2 "gstreamer", 3 "live555".
using StreamingEngine = int32_t;
// The `qov:transport` and `qov:packetization` attributes, passed to the live sources unchanged.
using StreamingTransport = int32_t;
using StreamingPacketization = int32_t;

// Releasing a source goes through its detach, never its destructor.
struct MMSource2Release {
    void operator()(MMSource2* source) const;
};
using MMSource2UPtr = std::unique_ptr<MMSource2, MMSource2Release>;

class MMSource2 {
public:
    enum SourceType : int32_t { SOURCE_FILE = 1, SOURCE_LIVE = 2 };
    // Result of demuxToTime.
    enum DemuxStatus : int32_t {
        DEMUX_CONTINUE = 0, // nothing to report
        DEMUX_END = 1,      // the input ended and every stream is drained
        DEMUX_FAILED = 2    // reading failed, or the time went back on a source that cannot seek
    };
    // Result of a file source's getNextPacket: 0 a packet, 1 nothing yet, 2 or 4 the end, other
    // values a failure.
    using StreamStatus = int32_t;
    // Ready, once `open` succeeded.
    static constexpr int32_t kStateReady = 1;
    // Bits and skip levels of Sink::send's flags.
    static constexpr int32_t kSendDiscontinuity = 1;
    static constexpr int32_t kSendLate = 2;
    static constexpr int32_t kSkipBidirectional = 32;
    static constexpr int32_t kSkipNonKey = 48;
    static constexpr int32_t kSkipAll = 64;

    class RefCountedBuffer;
    class RefCountedBufferPtr;
    class SharedPacket;
    // Access-unit slicers of the live sources (device/svglib/streaming/Slicer.h).
    class Slicer;
    class NullSlicer;
    class FrameSlicer;
    class MPEG2Slicer;
    class MPEG4Slicer;
    class VC1Slicer;
    class H264Slicer;
    class H264NALSlicer;
    class H264NALNullSlicer;
    class MPEGAudioSlicer;
    class ADTSSlicer;
    class LATMSlicer;
    class AC3Slicer;
    class DTSSlicer;
    // Decoder timing models (CodecModel.h).
    class CodecModel;
    class BasicCodec;
    class PCMAudioCodec;
    class DelayPipe;
    class DelayPipeCodec;
    class FrameCodec;
    class IPBFrameCodec;
    class POCFrameCodec;
    class ARFFrameCodec;

    // A consumer of one stream's packets. Called on the thread that drives the source.
    class Sink {
    public:
        virtual ~Sink();
        // Decodes or queues `packet` (the caller keeps it: a sink that keeps data keeps a dup).
        // `delay` is the time from now until its output is due (ticks::min() while unknown);
        // `flags`: kSendDiscontinuity, kSendLate, plus the skip level in force.
        virtual void send(const Packet* packet, ticks delay, int32_t flags, int32_t ppm) = 0;
        // Runs the packet through the sink's timing model first: the frame whose output it
        // completes, or null while the pipeline fills; `stop` once the end has passed through
        // (the caller then does not send it); `pushPending` while push packets are wanted.
        virtual const Frame* sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) = 0;
        // Frames the decoder holds between input and output.
        virtual uint32_t getPipeDepth() const = 0;
    };

    // The per-stream state of a source; kinds of sources derive their own.
    class StreamState {
    public:
        explicit StreamState(StreamInfoPtr info);
        virtual ~StreamState();
        StreamState(const StreamState&) = delete;
        StreamState& operator=(const StreamState&) = delete;

        StreamInfoPtr info;   // the stream's current description
        Sink* sink = nullptr; // not owned; null while no consumer is attached
    };

    explicit MMSource2(SourceType sourceType);
    MMSource2(const MMSource2&) = delete;
    MMSource2& operator=(const MMSource2&) = delete;

    virtual bool isOpen() const = 0;
    // The stream's parser; the base has none.
    virtual BitstreamParser* getStreamParser(int32_t index);
    // Live sources compute a start-up delay; the base does nothing.
    virtual void tuneDelay(ticks delay);
    // The stream's codec configuration bytes (null and 0 when there are none); `index` must be
    // a valid stream index.
    virtual const unsigned char* getExtraData(int32_t index, size_t& size);
    // Container and stream metadata; the base knows none ("").
    virtual std::string getMetaData(const std::string& key);
    virtual std::string getStreamMetaData(int32_t index, const std::string& key);
    // Attaches `sink` (null detaches) to a valid stream; false for an invalid index.
    virtual bool setSink(int32_t index, Sink* sink);
    // Reads and routes packets until every stream with a sink is ahead of `now` (audio by
    // `audioLead` more); `sendOffset` shifts the delays handed to the sinks.
    virtual DemuxStatus demuxToTime(ticks now, ticks audioLead, const UTCClockValue& wallClock, ticks sendOffset,
                                    Container* container) = 0;
    virtual ~MMSource2();
    virtual URI uri() const = 0;
    int32_t state() const { return m_iState.load(); }
    virtual int32_t currentState() const;
    virtual void setPrimaryStreamIdx(int32_t index);
    virtual void setMaxDemuxingBufferSize(uint32_t bytes);
    // Live sources complete a video description from their own knowledge; others do nothing.
    virtual void fixVideoStreamInfo(VideoStreamInfo& info);
    // Opens an accessor (file sources); the base refuses. `hasVideo`/`hasAudio` tell what was
    // found; the selections (-1: not given) and `audio` are the element's, `subtitles` its wanted
    // subtitle language (svg::SubtitleStreamInfo::languageMatches forms).
    virtual bool open(const std::shared_ptr<ResAc>& resAc, const ContentType& type, const std::string& deviceType,
                      bool& hasVideo, bool& hasAudio, ticks audioDelay, uint32_t fpsNum, uint32_t fpsDen,
                      int32_t program, int32_t audioPID, int32_t videoPID, int32_t subtitlesPID,
                      const std::string& audio, const std::string& subtitles, Container* container);
    // Opens a URI (live sources); the base refuses.
    virtual bool open(const URI& uri, const std::string& contentType, const std::string& deviceType, bool wantAudio,
                      bool wantVideo, ticks audioDelay, ticks buffering, StreamingTransport transport,
                      StreamingPacketization packetization, uint32_t fpsNum, uint32_t fpsDen, int32_t program,
                      int32_t audioPID, int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
                      const std::string& subtitles, Container* container);
    // Deletes the source (a live source stops its thread first).
    virtual void detach();

    // The factory of the audio and video media; null when no source could be opened.
    // `contentType` is the accessor's MIME type; `syncVar` names the shared variable live
    // sources synchronise playback with. Blocks while redirection files are read, unless
    // `redirection` holds the file's text already read (SourceOpening).
    static MMSource2UPtr openResAc(const std::shared_ptr<ResAc>& resAc, const std::string& contentType,
                                   Container* container, bool wantAudio, bool wantVideo, bool fileSourcesOnly,
                                   ticks buffering, ticks audioDelay, StreamingEngine engine,
                                   StreamingTransport transport, StreamingPacketization packetization,
                                   uint32_t fpsNum, uint32_t fpsDen, int32_t program, int32_t audioPID,
                                   int32_t videoPID, int32_t subtitlesPID, const std::string& audio,
                                   const std::string& subtitles, const std::string& syncVar,
                                   const RedirectionText* redirection = nullptr);

    // Schemes the live sources play (exact, case-sensitive): GStreamer "http", "https", "rtsp",
    // "rtp", "udp", "rtmp", "rtmps", "srt"; the RTSP client "rtsp", "rtp", "udp".
    static bool isGStreamerScheme(const std::string& scheme);
    static bool isRTSPScheme(const std::string& scheme);
    // Makes the RTSP source in place of rtspSource2Factory when set (tests that look at the
    // factory's choices install a recording stand-in); null: the real source.
    static MMSource2* (*ms_pfnRTSPSourceFactory)(TopLevel* topLevel, const std::string& syncVar);

    const SourceType sourceType;
    // One entry per elementary stream, in the resource's order; the index here is the stream
    // index everywhere.
    std::vector<std::unique_ptr<StreamState>> streams;
    DemuxStatus demuxStatus = DEMUX_CONTINUE;
    std::string deviceType; // live sources keep the one given to open; file sources leave it empty
    ticks audioDelay{0};    // added to the output times of audio streams
    // Why the streams a file source opened without were left out ("Video codec not supported:
    // ...", or none there); empty when none was, for a copy cut short, or for live sources.
    std::string refusedStreams;
    // How much further ahead of the frame file sources decode audio, for an output that mixes on
    // its own clock (AudioContext::feedAhead); 0: only the usual horizon.
    ticks audioFeedAhead{0};

protected:
    // -1 until a subclass sets it; kStateReady once open.
    std::atomic<int32_t> m_iState{-1};
};

// The sources openResAc makes. Each returns a new, unopened source owned by the caller (release
// through detach). Live sources get the top level and the synchronisation variable.
MMSource2* FFMPEGSource2Factory();
MMSource2* GIFSource2Factory();
MMSource2* rtspSource2Factory(TopLevel* topLevel, const std::string& syncVar);
MMSource2* gstreamerSource2Factory(TopLevel* topLevel, const std::string& syncVar);
MMSource2* uvcSource2Factory(TopLevel* topLevel, const std::string& syncVar);

} // namespace svg
