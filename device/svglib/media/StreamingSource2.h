// svg::StreamingSource2: the base of the live demux sources (GStreamer, RTSP/RTP/UDP, USB
// cameras). Packets arrive on a thread of the subclass, already stamped with their local
// presentation time; the base pulls each stream's queue through getNextPacket up to the time the
// player asks for, hands the packets to the sinks through their timing models, drains the models
// when a stream ends, raises the alert of a source silent for 30 s, maps stream time to local
// time through shared timestamp loops (a start-up averaging phase first), completes SD video
// descriptions, and adds a tentative EIA-608 caption stream to MPEG-2, H.264 and HEVC video.
// Threads: demuxToTime, pktSend, tuneDelay, fixVideoStreamInfo and isSyncStream on the player
// thread; open, afterTuned and the PTS operations on the subclass's source thread.
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/streaming/SharedPLL.h"
#include "device/svglib/streaming/SharedPLLVariable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace svg {

class TopLevel;

class StreamingSource2 : public MMSource2 {
public:
    // Byte budgets of the subclasses' packet queues (set by the first constructor).
    static uint32_t ms_uMaxVideoPktQueueSize;
    static uint32_t ms_uMaxAudioPktQueueSize;
    static uint32_t ms_uMaxSubtitlesPktQueueSize;

    class StreamState : public MMSource2::StreamState {
    public:
        // `wrap` and `rate` go to the stream's timestamp loop (its timestamps' wrap period).
        StreamState(StreamInfoPtr info, SharedPLLVariable& variable, const std::string& pllName, int64_t wrap = 0,
                    int64_t rate = 0);

        ticks lastOutPts = ticks::min();
        ticks lastOutDuration{0};
        bool discontinuity = true;
        SharedPLL pll;
        bool pushPending = false;
        ticks pushPts = ticks::min();
        ticks pushDuration{0};
        int32_t pushPpm = 0;
    };

    StreamingSource2(TopLevel* document, const std::string& syncVar);
    ~StreamingSource2() override;

    bool isOpen() const override { return !m_oURI.isEmpty(); }
    void tuneDelay(ticks delay) override;
    DemuxStatus demuxToTime(ticks now, ticks audioLead, const UTCClockValue& wallClock, ticks sendOffset,
                            Container* container) override;
    URI uri() const override { return m_oURI; }
    void fixVideoStreamInfo(VideoStreamInfo& info) override;

    // 0 a packet (the source's, valid until the next call for that stream; `discontinuity` when
    // data were lost or the stream restarted before it), 1 nothing queued yet, 2 or 4 finished,
    // any other value a failure.
    virtual int getNextPacket(int32_t index, const Packet*& packet, bool& discontinuity) = 0;
    // Once, when the start-up averaging ends.
    virtual void afterBuffering() = 0;

    // What the media element asked for; each subclass's open calls it before its thread starts.
    void open(const URI& uri, const std::string& contentType, const std::string& deviceType, ticks audioDelay,
              ticks buffering, StreamingTransport transport, StreamingPacketization packetization, uint32_t fpsNum,
              uint32_t fpsDen, int32_t program, int32_t audioPID, int32_t videoPID, int32_t subtitlesPID,
              const std::string& audio, const std::string& subtitles);
    // Called by the subclass once all stream states exist, before the sinks are attached.
    void afterTuned();
    void resetPTS();
    void updatePTS(int32_t index, ticks pts, ticks local);
    void updatePTS(int32_t index, bool startup, ticks pts, ticks local);
    void updateSubsessionPTS(int32_t index, ticks a, ticks b);
    bool isSyncStream(int32_t index);
    // One packet to its stream's sink; true when it was handed on.
    bool pktSend(const Packet* packet, bool flag, ticks sendOffset, ticks audioLead, bool& starved, bool& stop);

    StreamState& liveState(size_t index) { return static_cast<StreamState&>(*streams[index]); }

    // What open stored.
    std::string contentType;
    ticks buffering{0};
    ticks maxPipeDelay{0};
    ticks requestedDelay{0};
    uint32_t fpsNum = 0, fpsDen = 0;
    StreamingTransport transport = 0;
    StreamingPacketization packetization = 0;
    int32_t program = -1, audioPID = -1, videoPID = -1, subtitlesPID = -1;
    std::string audio;
    std::string subtitles;
    // Cleared by the syncing stream's thread; the player thread and other streams' threads read it.
    std::atomic<bool> startupPending{true};
    ticks startupDeadline = ticks::min();
    ticks startupOffset = ticks::min();
    int32_t captionStream = -1;
    SharedPLLVariable pllVariable; // before the loops bound to it
    SharedPLL sourcePll;
    int64_t lastPacketTime = 0; // UTC ns of the last packet taken
    int32_t syncStream = -1;

protected:
    // The state a subclass's stream gets (the per-stream loop named after it).
    std::unique_ptr<StreamState> makeState(StreamInfoPtr info, const std::string& pllName);
    // Sets the source state by exchange (both threads write it); returns the previous one.
    int32_t exchangeState(int32_t state) { return m_iState.exchange(state); }

    TopLevel* const m_pDocument;

private:
    URI m_oURI;
};

} // namespace svg
