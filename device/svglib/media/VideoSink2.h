// svg::VideoSink2: the sink of one video stream. It keeps a queue of decoders (the description
// each was made for, a decoding surface from the paint device and the stream's decoder timing
// model): a packet whose description the newest decoder cannot take starts a new decoder, while
// the older ones are drained with flush packets and dropped once their models have nothing left,
// so a stream changes size or codec without a gap. Player thread only (the surfaces synchronise
// with their own decoder threads).
#pragma once

#include "device/svglib/media/MMSource2.h"

#include <deque>
#include <memory>
#include <string>

namespace svg {

class PaintCtx;
class PaintDevice;
class VideoStreamInfo;
class VideoSurface;

class VideoSink2 : public MMSource2::Sink {
public:
    struct Decoder {
        Decoder(std::shared_ptr<StreamInfo> info, std::unique_ptr<VideoSurface> surface);
        Decoder(Decoder&&) noexcept;
        Decoder& operator=(Decoder&&) noexcept;
        ~Decoder();

        std::shared_ptr<StreamInfo> info;
        std::unique_ptr<VideoSurface> surface;     // null when none could be made
        std::unique_ptr<MMSource2::CodecModel> model; // null exactly without surface
    };

    VideoSink2();
    ~VideoSink2() override;

    // A fresh queue with one decoder for the description; false when no surface could be made
    // (the decoder stays queued without one). `mask`: the surfaces are alpha-only.
    bool init(const std::shared_ptr<StreamInfo>& info, PaintCtx* ctx, const std::string& name, bool mask);
    bool addDecoder(const std::shared_ptr<StreamInfo>& info);

    void send(const Packet* packet, ticks pts, int32_t flags, int32_t ppm) override;
    const Frame* sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending) override;
    uint32_t getPipeDepth() const override;

    // The surface to paint: the one that took data last, else the oldest decoder's.
    VideoSurface* finishFrame() const;
    void reset();
    // The surface finishFrame names, taken out of the queue, when it holds a picture (null
    // otherwise): what stays on screen while a medium opened anew gets its first picture.
    std::unique_ptr<VideoSurface> takeShown();
    // For a source gone back to its start, the surfaces kept: each decoder's timing model made
    // anew, as an open makes it. A model kept held the pictures of the previous pass's end in
    // its reorder buffer and gave their times to the new pass's first ones, 16 s ahead: the
    // source waited for them and the pass stood still.
    void restartModels();
    // Remakes surfaces the device could not keep; a draining decoder without one goes.
    void clearAllCache(PaintCtx* ctx);

    const std::deque<Decoder>& decoders() const { return m_qDecoders; }
    // The first decoder has a surface (what the frame step needs before it demultiplexes).
    bool hasSurface() const { return !m_qDecoders.empty() && m_qDecoders.front().surface; }
    // Whether the first timed picture sent since `init` is due at the frame time. A live source
    // hands its first packet over at once, however far ahead of its time it is, and the surface
    // decodes it at once: shown then, it would stand still until its successor's time.
    bool firstPictureDue(ticks frameTime);

private:
    std::unique_ptr<VideoSurface> makeSurface(const StreamInfo& info, unsigned fpsNum, unsigned fpsDen) const;

    std::deque<Decoder> m_qDecoders;   // oldest first; the last is current
    VideoSurface* m_pLast = nullptr;   // not owned
    bool m_bMask = false;
    PaintDevice* m_pDevice = nullptr;  // not owned
    std::string m_strName;
    ticks m_tFirstPicture = ticks::min(); // the time of the first timed frame sent; none yet
    bool m_bFirstPictureDue = false;
};

} // namespace svg
