// Decoder timing models: svg::MMSource2::CodecModel and its kinds replay, packet by packet and
// without decoding, what a decoder of the stream's codec does with its input (output order,
// field pairing, repeated outputs, the back end's extra latency, repaired presentation times),
// so that a source knows when each packet's output leaves the decoder and when a stream has been
// delivered. A sink owns one model per stream description; one thread uses it. Frames returned
// by send belong to the model and stay valid until its next call; send allocates nothing.
#pragma once

#include "device/svglib/media/Frame.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace svg {

class H264ReorderDPB;
class VideoStreamInfo;

class MMSource2::CodecModel {
public:
    // Anomalies reported per model (on the media logger); the last one also warns.
    static constexpr int32_t kMaxReports = 100;
    // Times more than this before the expected one are replaced by it.
    static constexpr int64_t kPtsTolerance = 5000000;

    // The model for the description; `depth` is the number of frames the decoding back end holds
    // beyond the codec (the surface's or the voice's additional pipe depth).
    static std::unique_ptr<CodecModel> factory(const StreamInfo& info, unsigned int depth);

    virtual ~CodecModel();
    // The frame that leaves the decoder with this packet, or null. `discontinuity` forgets what
    // the model holds and expects; `stop` is set once the end has left the model; `pushPending`
    // while the model will repeat its frame without new input (the caller then sends a push
    // packet one repeat period later). Flush packets drain the model one frame each.
    virtual const Frame* send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) = 0;
    // Packets held before the first output.
    virtual int32_t getPipeDepth() const = 0;

    // Plans the frame's repeats and repairs its presentation time.
    Frame& processFrame(Frame& frame, bool& stop, bool& pushPending);
    // One repeated output of the frame (one repeat period later, without captions).
    Frame& pushFrame(Frame& frame, bool& stop, bool& pushPending);
    // The end now: stop, no repeats, no expected time.
    void eof(bool& stop, bool& pushPending);
    void seeked();

    ticks nextPts() const { return m_tNextPts; }
    int32_t pendingRepeats() const { return m_iPendingRepeats; }
    ticks repeatPeriod() const { return m_tRepeatPeriod; }
    int32_t reportCount() const { return m_iReportCount; }

protected:
    explicit CodecModel(const StreamInfo& info);
    CodecModel(const CodecModel&) = default;
    // The end marker: structure 0x1000, no time.
    static Frame endMarker();
    // Copies the timing fields of a packet into a frame.
    static void copyInto(Frame& frame, const Packet& packet);
    static void copyInto(Frame& frame, const Frame& from);
    ticks period(int64_t count, int64_t rate, int32_t ppm) const;

    int32_t m_iStreamType;
    bool m_bInterlaced;
    int64_t m_iRate;       // frames per frame-ticks seconds
    int64_t m_iFrameTicks;
    ticks m_tRepeatPeriod{0};
    int32_t m_iPendingRepeats = 0;
    ticks m_tNextPts = ticks::min();
    int32_t m_iReportCount = 0;

private:
    void report(bool missing);
};

// No reordering, no latency: every packet's frame leaves at once.
class MMSource2::BasicCodec : public CodecModel {
public:
    explicit BasicCodec(const StreamInfo& info);
    const Frame* send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    int32_t getPipeDepth() const override { return 0; }

protected:
    friend class DelayPipeCodec;
    Frame m_oCurrent;
};

// PCM audio: the expected time follows the byte count of the WAVE format header.
class MMSource2::PCMAudioCodec : public BasicCodec {
public:
    explicit PCMAudioCodec(const StreamInfo& info);
    const Frame* send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;

    uint16_t formatTag = 0, channels = 0;
    uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
    uint16_t blockAlign = 0, bitsPerSample = 0, extraSize = 0;
};

// N frames of latency: a frame leaves after N further pushes; an end marker leaving sets stop.
class MMSource2::DelayPipe {
public:
    explicit DelayPipe(unsigned int depth);
    // Stores the frame (`reset` first abandons the pipe) and returns the one leaving, or null.
    const Frame* push(const Frame* frame, bool reset, bool& stop);
    unsigned int depth() const { return m_nDepth; }

private:
    unsigned int m_nDepth;
    std::vector<Frame> m_aRing; // depth + 1 entries
    unsigned int m_nWrite = 0, m_nRead = 0;
};

class MMSource2::DelayPipeCodec : public BasicCodec {
public:
    DelayPipeCodec(const StreamInfo& info, unsigned int depth);
    // Keeps the timing state and current frame of `basic`.
    DelayPipeCodec(const BasicCodec& basic, unsigned int depth);
    const Frame* send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    int32_t getPipeDepth() const override { return static_cast<int32_t>(m_oPipe.depth()); }

private:
    DelayPipe m_oPipe;
};

// Video models with a codec's output order, field pairing and a delay pipe.
class MMSource2::FrameCodec : public CodecModel {
public:
    FrameCodec(const VideoStreamInfo& info, unsigned int depth);
    ~FrameCodec() override;
    const Frame* send(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    int32_t getPipeDepth() const override;

    // The codec's output for one packet, or null.
    virtual Frame* decode(const Packet* packet, bool discontinuity) = 0;
    // The next held frame in output order, or null.
    virtual Frame* flush() = 0;

    // Field pairing: the frame completed by this second field (structure 3 or 4), or null;
    // `poc` receives the pair's order count, `heldDiscontinuity` the first field's flag.
    Frame* getPair(const Packet* packet, bool discontinuity, int* poc, bool* heldDiscontinuity);
    // Holds `frame` when it is a lone first field.
    void setPair(const Packet* packet, bool discontinuity, Frame* frame);

protected:
    int32_t m_iReorderDepth;
    DelayPipe m_oPipe;
    Frame m_oCurrent;
    bool m_bDraining = false;
    Frame* m_pHeldField = nullptr;
    int32_t m_iHeldPoc = kPocNone;
    bool m_bHeldDiscontinuity = false;

private:
    void dropHeld();
};

// Anchor/B reordering (MPEG-2, MPEG-4 Part 2, VC-1): anchors leave one anchor late, B at once.
class MMSource2::IPBFrameCodec : public FrameCodec {
public:
    IPBFrameCodec(const VideoStreamInfo& info, unsigned int depth);
    Frame* decode(const Packet* packet, bool discontinuity) override;
    Frame* flush() override;

private:
    Frame m_aAnchors[2];
    Frame m_oB;
    bool m_bEmpty = true;
    int m_iAnchor = 0;
};

// Picture-order reordering (H.264, HEVC) through svg::H264ReorderDPB.
class MMSource2::POCFrameCodec : public FrameCodec {
public:
    class POCFrame : public Frame {
    public:
        Frame* ref() override;
        void release() override;
        uint32_t count = 0; // free while 0
    };
    static constexpr int kSlots = 16;

    POCFrameCodec(const VideoStreamInfo& info, unsigned int depth);
    ~POCFrameCodec() override;
    Frame* decode(const Packet* packet, bool discontinuity) override;
    Frame* flush() override;

private:
    POCFrame m_aSlots[kSlots];
    std::unique_ptr<H264ReorderDPB> m_pDPB;
};

// No reordering (AV1): every packet is its own output.
class MMSource2::ARFFrameCodec : public FrameCodec {
public:
    ARFFrameCodec(const VideoStreamInfo& info, unsigned int depth);
    Frame* decode(const Packet* packet, bool discontinuity) override;
    Frame* flush() override;

private:
    Frame m_oSlot;
};

} // namespace svg
