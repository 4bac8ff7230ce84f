// svg::ListVideoSurface and svg::ListImageVideoSurface: the video surfaces of the display-list
// device. Packets go to a svg::ListVideoDecoder (moving video) or become a deferred still
// picture; getSurface hands out deferred frame surfaces. Nothing decodes on the player thread.
#pragma once

#include "device/svglib/paint/VideoSurface.h"

#include <memory>
#include <mutex>
#include <string>

namespace svg {

class ImageSurface;
class ListVideoDecoder;
class VideoFrameSurface;
class VideoSurfaceFactory;

class ListVideoSurface : public VideoSurface {
public:
    ListVideoSurface(VideoSurfaceFactory* factory, QOVCodecType codec, const VideoParams& params, unsigned fpsNum,
                     unsigned fpsDen, const unsigned char* extradata, unsigned extradataLength,
                     const std::string& label, unsigned buffers, bool alphaOnly);
    ~ListVideoSurface() override;

    bool setData(const Packet* packet, int flags, uint64_t timestamp) override;
    // A frame surface naming the packets queued so far, holding the previous one.
    Surface::Ptr getSurface(Backend backend, uint64_t timestamp) override;
    int getAdditionalPipeDepth() const override;

    // Frames a software decoder of the stream keeps in flight beyond the usual, for a machine
    // of `threads` hardware threads.
    static int additionalPipeDepth(QOVCodecType codec, const VideoParams& params, unsigned threads);

    const std::shared_ptr<ListVideoDecoder>& decoder() const { return m_pDecoder; }

private:
    VideoSurfaceFactory* m_pFactory; // not owned; may be null
    unsigned m_nFpsNum, m_nFpsDen;
    std::string m_strExtra;
    std::shared_ptr<ListVideoDecoder> m_pDecoder;
    std::mutex m_lock; // guards m_pLast
    std::shared_ptr<VideoFrameSurface> m_pLast;
};

class ListImageVideoSurface : public VideoSurface {
public:
    ListImageVideoSurface(QOVCodecType codec, const VideoParams& params, const std::string& label);
    ~ListImageVideoSurface() override;

    bool setData(const Packet* packet, int flags, uint64_t timestamp) override;
    // The deferred picture of the last packet; null before the first.
    Surface::Ptr getSurface(Backend backend, uint64_t timestamp) override;

private:
    std::string m_strLabel;
    std::shared_ptr<ImageSurface> m_pImage;
};

} // namespace svg
