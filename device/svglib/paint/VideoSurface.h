// svg::VideoSurface: the source of decoded frames that media elements and bitmaps paint
// (packets in with setData, the drawable surface of the frame due out with getSurface), and
// svg::VideoSurfaceFactory, the maker of hardware-decoded surfaces a device may hold. A surface
// belongs to the paint device that made it; one decoder thread feeds it, the render thread reads.
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/media/VideoParams.h"
#include "device/svglib/paint/Surface.h"

#include <cstdint>
#include <string>

namespace svg {

class Packet;
class PaintCtx;
class RasterSurface;

class VideoSurface {
public:
    // setData flags: decode without publishing the frame.
    static constexpr int kDecodeOnly = 2;

    explicit VideoSurface(QOVCodecType codec);
    virtual ~VideoSurface();
    VideoSurface(const VideoSurface&) = delete;
    VideoSurface& operator=(const VideoSurface&) = delete;

    // Decodes one packet into the next buffer; false leaves indices and timestamps unchanged.
    virtual bool setData(const Packet* packet, int flags, uint64_t timestamp) = 0;
    // The drawable of the frame to show; a non-zero timestamp selects the closest frame.
    virtual Surface::Ptr getSurface(Backend backend, uint64_t timestamp) = 0;
    // Skips the shown frame; false when there is nothing to skip.
    virtual bool dropSurface();
    // How many buffers the decoder may still fill.
    virtual unsigned freeBuffers();
    // The raster of the frame to show, not owned by the caller; null when there is none.
    virtual RasterSurface* getRasterOut(uint64_t timestamp);
    virtual void swapBuffers();
    virtual bool isHardwareAccelerated() const;
    // Re-makes the buffers for ctx's device; false: the caller must make a new surface.
    virtual bool clearAllCache(PaintCtx* ctx);
    virtual int getAdditionalPipeDepth() const;
    // False until the decoder has made its first picture: before it the buffers hold nothing
    // that may be shown.
    virtual bool hasPicture() const;

    // False when the width or height is 0; otherwise keeps the parameters and the flag.
    bool init(const VideoParams& params, bool alphaOnly);
    // The bytes as one constant packet without timestamps, through slot setData(packet, 0, 0).
    bool setData(const unsigned char* data, unsigned size);
    void setProfilingLabel(const std::string& label) { m_strProfilingLabel = label; }

    QOVCodecType getCodec() const { return m_eCodec; }
    const VideoParams& getVideoParams() const { return m_oParams; }
    bool isAlphaOnly() const { return m_bAlphaOnly; }
    const std::string& getProfilingLabel() const { return m_strProfilingLabel; }
    int getWidth() const { return static_cast<int>(m_oParams.width); }
    int getHeight() const { return static_cast<int>(m_oParams.height); }

protected:
    QOVCodecType m_eCodec;
    VideoParams m_oParams;
    bool m_bAlphaOnly = false;
    std::string m_strProfilingLabel;
};

class VideoSurfaceFactory {
public:
    virtual ~VideoSurfaceFactory() = default;
    // A surface the caller owns; null when the factory cannot decode the stream.
    virtual VideoSurface* create(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                 const unsigned char* extradata, unsigned extradataLength, unsigned buffers,
                                 bool alphaOnly) = 0;
    virtual bool canCreate(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                           const unsigned char* extradata, unsigned extradataLength, bool alphaOnly,
                           unsigned& buffers) = 0;
};

} // namespace svg
