/*
 * Stands in for a real paint device while frames are recorded: raster and multi-screen calls go to
 * the real device, contexts are refused, and video requests get a list surface chosen by codec.
 * The real device is looked up afresh on each call, so a switch takes effect from the next one.
 */
#include "device/svglib/paint/ListDevice.h"

#include "device/svglib/paint/ListVideoSurface.h"
#include "device/svglib/paint/RasterSurface.h"

#include <memory>

namespace svg {

namespace {

// Decides the kind of surface in createVideoSurface; a codec not listed is treated as video.
bool isStillImageCodec(int codec)
{
    switch (codec) {
    case QOV_CODEC_JPEG:
    case QOV_CODEC_PNG:
    case QOV_CODEC_WEBP:
    case QOV_CODEC_DNG:
    case QOV_CODEC_HEIF:
    case QOV_CODEC_AVIF:
    case QOV_CODEC_JPEGXL:
        return true;
    default:
        return false;
    }
}

} // namespace

// The base gets size, rendering mode and display info once, from the first real device;
// setRealDevice later swaps only the pointer.
ListDevice::ListDevice(PaintDevice* real)
    : PaintDevice(BackendList, real->getWidth(), real->getHeight(), real->getRenderingMode(), real->getDisplayInfo(),
                  nullptr),
      m_pReal(real)
{
}

void ListDevice::setMultiscreenMode(bool on)
{
    realDevice()->setMultiscreenMode(on);
}

PaintCtx* ListDevice::createPaintCtx(int, int, SurfaceType, int, int)
{
    return nullptr;
}

PaintCtx* ListDevice::createSimilar(int, int, SurfaceType, int, int)
{
    return nullptr;
}

RasterSurface* ListDevice::createRasterSurface(SurfaceType type, int width, int height, unsigned flags)
{
    return realDevice()->createRasterSurface(type, width, height, flags);
}

VideoSurface* ListDevice::createVideoSurface(int codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                             const unsigned char* extradata, unsigned extradataLength,
                                             const std::string& label, unsigned buffers, bool alphaOnly,
                                             bool hardwareOnly)
{
    if (hardwareOnly)
        return nullptr;
    const auto type = static_cast<QOVCodecType>(codec);
    if (isStillImageCodec(codec)) {
        // The unique_ptr frees the surface should init throw; release then hands it to the caller,
        // who owns it.
        auto image = std::make_unique<ListImageVideoSurface>(type, params, label);
        image->init(params, false);
        return image.release();
    }
    auto video = std::make_unique<ListVideoSurface>(realDevice()->getVideoSurfaceFactory(), type, params, fpsNum,
                                                    fpsDen, extradata, extradataLength, label, buffers, alphaOnly);
    video->init(params, alphaOnly);
    return video.release();
}

} // namespace svg
