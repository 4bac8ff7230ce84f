/*
 * Holds the base behaviour a concrete video surface inherits: nothing to skip, no free buffer, no
 * raster, no hardware decoding, and a picture taken as present. A decoder that starts without a
 * picture has to override hasPicture.
 */
#include "device/svglib/paint/VideoSurface.h"

#include "device/svglib/media/Packet.h"

namespace svg {

VideoSurface::VideoSurface(QOVCodecType codec) : m_eCodec(codec) {}

VideoSurface::~VideoSurface() = default;

bool VideoSurface::dropSurface()
{
    return false;
}

unsigned VideoSurface::freeBuffers()
{
    return 0;
}

RasterSurface* VideoSurface::getRasterOut(uint64_t)
{
    return nullptr;
}

void VideoSurface::swapBuffers() {}

bool VideoSurface::isHardwareAccelerated() const
{
    return false;
}

bool VideoSurface::clearAllCache(PaintCtx*)
{
    return false;
}

int VideoSurface::getAdditionalPipeDepth() const
{
    return 0;
}

bool VideoSurface::hasPicture() const
{
    return true;
}

bool VideoSurface::init(const VideoParams& params, bool alphaOnly)
{
    if (params.width == 0 || params.height == 0)
        return false;
    m_oParams = params;
    m_bAlphaOnly = alphaOnly;
    return true;
}

bool VideoSurface::setData(const unsigned char* data, unsigned size)
{
    // The packet lives on this stack frame, so an override must not keep its address.
    const ConstPacket packet(data, size);
    return setData(&packet, 0, 0);
}

} // namespace svg
