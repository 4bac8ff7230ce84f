// svg::FileSource2: the base of the demux sources that pull packets from a resource on demand
// (the FFmpeg source, the GIF source). It keeps per-stream read-ahead queues and implements
// demuxToTime: read and route packets until every stream with a sink is ahead of the wanted time,
// pace the decoders with the sinks' timing models, skip pictures when decoding falls behind, seek
// when the time jumps, drain the decoders at the end and bound the memory of badly interleaved
// files; it also adds a closed-caption stream on demand. A subclass supplies `seek` and
// `getNextPacket`. Everything runs on the thread that plays the medium; nothing is locked.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace svg {

class FileSource2 : public MMSource2 {
public:
    // Bytes one stream may queue ahead (from `qov:maxDemuxingBufferSize`); read when a source
    // is made.
    static uint32_t ms_uDefaultMaxDemuxingBufferSize;
    // Time jumps up to this are played through, longer ones are sought.
    static constexpr int64_t kSeekThreshold = 625000000;
    // Extra horizon of audio streams beyond `now` + audioLead.
    static constexpr int64_t kAudioHorizon = 20000000;
    // Audio is decoded `audioFeedAhead` further only while the other streams' read-ahead holds
    // less than maxDemuxingBufferSize / this: reading ahead for it never starves a stream.
    static constexpr uint32_t kFeedAheadShare = 2;
    // Push packets one stream may be sent in a row without a frame coming back; a timing model
    // that keeps asking beyond it is not asked again until its next packet.
    static constexpr int kMaxPushesInARow = 16;
    // Flush packets one stream may be sent at the end before it counts as drained.
    static constexpr int kMaxFlushes = 256;
    // A picture stream more than 0.5 s behind goes to its key pictures only when they are known
    // to come at most this far apart; with key pictures further apart (a clip with one at its
    // start) or not yet known, it catches up by decoding every picture on without showing what is
    // late: waiting for the next key picture stood one picture still for the rest of the pass.
    static constexpr int64_t kKeyOnlyInterval = 1000000000;
    // Such a stream catches up from up to this far behind (a frame held 5 s by a browser's
    // start), where others decode nothing until a key picture: 10 s of 1080p H.264 decode in
    // about 1.2 s of one core, of 640 x 360 in 0.23 s. Further behind, it waits for a key picture.
    static constexpr int64_t kMaxCatchUp = 10000000000;

    class StreamState : public MMSource2::StreamState {
    public:
        // Makes the stream's parser (which may replace the description); preview mode comes from
        // the container's top level.
        StreamState(StreamInfoPtr info, const std::string& deviceType, Container* container);
        ~StreamState() override;

        // The skip-level state machine: `lateness` is how late the packet's end is; the sink's
        // pipe depth is taken off it.
        void updateFlags(bool key, ticks lateness);
        // Learns the distance of the key pictures from a video packet about to be sent.
        void noteKey(bool key, ticks pts);
        // Whether waiting for a key picture is the way to catch up (see kKeyOnlyInterval).
        bool keyOnlyCatchesUp() const;
        // Whether the codec's bidirectional pictures may be references of others.
        bool bidirectionalAreReferences() const;
        // Back to the state after opening (after a seek).
        void reset();
        uint32_t pipeDepth() const { return sink ? sink->getPipeDepth() : 0; }

        ticks lastOutPts = ticks::min(); // output time of the last frame the model reported
        ticks lastOutDuration{0};
        bool discontinuity = true;
        int32_t discardLevel = kSkipNonKey; // 0, kSkipBidirectional, kSkipNonKey or kSkipAll
        std::deque<std::unique_ptr<Packet>> queue; // read-ahead, dups of what was read
        uint32_t queuedBytes = 0;
        std::unique_ptr<BitstreamParser> parser; // null: the stream is not parsed
        bool pushPending = false;
        ticks pushPts = ticks::min();
        ticks pushDuration{0};
        int32_t pushPpm = 0;
        bool previewMode = false; // the skip levels 48 and 64 are not used
        ticks lastKeyPts = ticks::min(); // of the last key picture sent
        ticks keyInterval = ticks::min(); // between the last two key pictures; none yet
        ticks catchingUp = ticks::min();  // the lag when it began decoding on to catch up; none
        // The stream's duration parameter, set by the source that makes the state (the GIF
        // source: 10 s); this base does not read it.
        ticks duration{0};
    };

    FileSource2();
    ~FileSource2() override;

    BitstreamParser* getStreamParser(int32_t index) override;
    // The first stream given a sink becomes the primary one.
    bool setSink(int32_t index, Sink* sink) override;
    DemuxStatus demuxToTime(ticks now, ticks audioLead, const UTCClockValue& wallClock, ticks sendOffset,
                            Container* container) override;
    void setPrimaryStreamIdx(int32_t index) override;
    void setMaxDemuxingBufferSize(uint32_t bytes) override;

    // Repositions the input at `target`; the base cannot.
    virtual bool seek(ticks target);
    // The time of the key picture a seek to `target` would land on, where the input's index
    // tells it; unset when it cannot be known (the base).
    virtual ticks seekLanding(ticks target);
    // Back to the start for a medium played again, its sinks kept: the input put where a fresh
    // open reads its first packet (`seekToStart`), the streams reset (their next packets are
    // discontinuities), the end forgotten. False when the input cannot be put there exactly (the
    // caller opens the medium anew then).
    bool rewind();
    // Puts the input where a fresh open reads its first packet; false when it cannot be done
    // exactly. The base seeks to time 0.
    virtual bool seekToStart();
    // The next packet in file order: 0 with `*packet` set (the subclass's until the next call),
    // 1 nothing yet, 2 or 4 the end, anything else a failure.
    virtual StreamStatus getNextPacket(Packet** packet) = 0;

    bool ended = false;
    int32_t primaryStreamIdx = -1; // decides seeking; -1: time jumps are not sought
    ticks lastDemuxTime = ticks::min();
    uint32_t maxDemuxingBufferSize;
    int32_t captionStreamIdx = -1; // the added closed-caption stream, -1: none

protected:
    // At the end of a successful open, once the stream states exist: adds the caption stream
    // when `subtitles` asks for one and a video stream can carry captions.
    void afterOpen(const std::string& deviceType, const std::string& subtitles, Container* container);
    // Sends one packet to its stream's sink through the sink's timing model; false when it was
    // skipped or the model stopped. `reserved` is not used.
    bool pktSend(const Packet* packet, bool skipFlags, ticks now, ticks sendOffset, ticks reserved, bool& starved,
                 bool& stop);
    StreamState& fileState(size_t index) const { return static_cast<StreamState&>(*streams[index]); }

private:
    bool takesPart(const StreamState& s) const;
    // A jump forward whose seek would land no later than the primary stream's last picture: the
    // pictures are decoded on from there, not again from that key picture.
    bool readingOnIsNearer(ticks now);
    bool isAhead(const StreamState& s, ticks now, ticks audioLead) const;
    // One push packet for the stream; false when it was skipped.
    bool sendPush(size_t index, bool skipFlags, ticks now, ticks sendOffset, ticks audioLead, bool& starved,
                  bool& stop);
    void resetAfterSeek();
    bool m_bToldCatchingUp = false; // the one line of a picture stream catching up was written
};

} // namespace svg
