// svg::FFMPEGVideoDecoder: the software video decoder of the paint devices (MPEG-2, MPEG-4 Part 2,
// VC-1/WMV3, H.264, HEVC, AV1, Motion JPEG) over libavcodec, as a svg::SoftVideoSurface: each
// packet the surface maps a raster for is decoded and the oldest due picture is converted into it
// (BGRA premultiplied, or the luma as an A8 mask). Output is held back to the reorder depth the
// timing model assumed; frame threads and the deinterlacer (libavfilter's yadif, one picture per
// field) declare their latency through the additional pipe depth; repeated pictures are queued as
// shared clones. One thread, the one that feeds the surface (libavcodec's own threads inside).
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/paint/SoftVideoSurface.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;
struct AVPacket;

namespace svg {

class Packet;

class FFMPEGVideoDecoder : public SoftVideoSurface {
public:
    FFMPEGVideoDecoder(QOVCodecType codec, std::string name);
    ~FFMPEGVideoDecoder() override;

    bool init(PaintDevice* device, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
              const unsigned char* extradata, unsigned extradataLength, unsigned buffers, bool alphaOnly) override;
    bool decode(const Packet* packet, int flags, unsigned char* pixels, int stride) override;
    // Feeds the decoded picture to yadif; true when both field pictures were filled.
    bool deinterlace(AVFrame* picture, AVFrame* first, AVFrame* second);

    // Decoding threads for a stream on a machine of `hardwareThreads` threads and what they add
    // to the additional pipe depth (`depth` is changed in place: AV1 replaces it, H.264 and HEVC
    // add to it). 0 threads: libavcodec's default.
    static int threadPlan(QOVCodecType codec, const VideoParams& params, unsigned hardwareThreads, int& depth);

    // For tests: pictures and packets waiting, and the codec context's reorder hint.
    size_t queuedFrames() const { return m_qFrames.size(); }
    size_t queuedPackets() const { return m_qPackets.size(); }
    int reorderHint() const;
    int threadCount() const;
    int skipFrameSetting() const;
    bool drainStarted() const { return m_bDrainStarted; }
    // Packets given to libavcodec since init (markers and EAGAIN refusals not counted).
    uint64_t packetsSent() const { return m_nSent; }

    // The longest the AV1 decoder may refuse both input and output before the packet is dropped
    // (one frame period at the stream's rate; 40 ms when it has none).
    std::chrono::nanoseconds deadlockBudget() const { return m_tDeadlockBudget; }

protected:
    // libavcodec's exchange, one call each; a test decoder scripts the answers.
    virtual int sendPacket(const AVPacket* packet);
    virtual int receiveFrame(AVFrame* frame);

private:
    struct Queued {
        std::unique_ptr<Packet> packet;
        int flags = 0;
    };
    void handlePicture();
    void queueFrame(AVFrame* frame) { m_qFrames.push_front(frame); }
    void convert(AVFrame* src, unsigned char* pixels, int stride);
    bool buildDeinterlacer(unsigned fpsNum, unsigned fpsDen);
    void dropQueues();
    const char* codecName() const;

    AVCodecContext* m_pCtx = nullptr;
    bool m_bOpened = false;
    std::deque<Queued> m_qPackets;  // newest at the front
    std::deque<AVFrame*> m_qFrames; // owned, newest at the front
    AVFrame* m_pOut = nullptr;      // the destination's description
    bool m_bDrainStarted = false;
    AVFrame* m_pScratch = nullptr;
    AVFilterGraph* m_pGraph = nullptr;
    AVFilterContext* m_pSrc = nullptr;
    AVFilterContext* m_pYadif = nullptr;
    AVFilterContext* m_pSink = nullptr;
    bool m_bPriming = false;
    uint64_t m_nSent = 0;
    std::chrono::nanoseconds m_tDeadlockBudget{40000000};
};

// A new decoder for the codec, owned by the caller; the surface factory hands it on.
SoftVideoSurface* newFFMPEGVideoDecoder(QOVCodecType codec, std::string name);

} // namespace svg
