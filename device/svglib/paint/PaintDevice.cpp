/*
 * Provides the default behaviour of an output and the making of surfaces for a device. The output
 * defaults ignore mode changes, report the port as on and give no timing, so a subclass overrides
 * only what it can really do. Surfaces come back as raw pointers that the caller owns. The short
 * form of createVideoSurface fills in the parameters of a single picture and calls the virtual
 * long form, so a subclass's override serves both.
 */
#include "device/svglib/paint/PaintDevice.h"

#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SoftVideoSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/RenderingMode.h"

#include <memory>

namespace svg {

// Ownership of the JSON moves into a shared pointer, leaving the caller's pointer null; a null one
// gives null details.
OutputInfo::OutputInfo(const std::string& n, bool known, bool isHdmi, CecPhysicalAddress cec, std::unique_ptr<JSON>&& d)
    : name(n), connectorKnown(known), hdmi(isHdmi), cecPhysicalAddress(cec), details(std::move(d))
{
}

void OutputDevice::setDPMState(bool) {}

void OutputDevice::setMultiscreenMode(bool) {}

bool OutputDevice::isPortOn() const
{
    return true;
}

std::string OutputDevice::getDeviceName() const
{
    return std::string();
}

std::vector<OutputInfo> OutputDevice::getOutputInfos() const
{
    // One default entry rather than an empty list, so a caller may read the first without a check.
    return std::vector<OutputInfo>(1);
}

void OutputDevice::getVSyncInfo(bool& locked, std::chrono::nanoseconds& period, double& drift) const
{
    // No lock and a period of zero mean that no timing is known; test them before dividing by the
    // period.
    locked = false;
    period = std::chrono::nanoseconds(0);
    drift = 0.0;
}

// The factory is kept as a plain pointer, so it must stay alive while the device may still ask it
// for surfaces.
PaintDevice::PaintDevice(Backend backend, int width, int height, RenderingMode renderingMode,
                         const std::shared_ptr<DisplayInfo>& displayInfo, VideoSurfaceFactory* videoFactory)
    : m_eBackend(backend), m_pVideoFactory(videoFactory), m_nWidth(width), m_nHeight(height),
      m_eRenderingMode(renderingMode), m_pDisplayInfo(displayInfo)
{
}

RasterSurface* PaintDevice::createRasterSurface(SurfaceType type, int width, int height, unsigned flags)
{
    // An allocation failure is logged by the surface, which then has no pixels.
    return new SoftRasterSurface(m_eRenderingMode, type, width, height, flags);
}

VideoSurface* PaintDevice::createVideoSurface(int codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                              const unsigned char* extradata, unsigned extradataLength,
                                              const std::string& label, unsigned buffers, bool alphaOnly,
                                              bool hardwareOnly)
{
    const QOVCodecType type = static_cast<QOVCodecType>(codec);
    VideoSurface* surface = nullptr;
    // A null result from the factory is not final: the software route below is tried unless
    // hardwareOnly is set. The label reaches only the software surface.
    if (m_pVideoFactory)
        surface = m_pVideoFactory->create(type, params, fpsNum, fpsDen, extradata, extradataLength, buffers,
                                          alphaOnly);
    if (!surface && !hardwareOnly) {
        // Held by a unique_ptr until init succeeds, so a failed init frees the surface; release
        // then hands it to the caller.
        std::unique_ptr<SoftVideoSurface> soft(SoftVideoSurface::factory(type, label));
        if (!soft || !soft->init(this, params, fpsNum, fpsDen, extradata, extradataLength, buffers, alphaOnly))
            return nullptr;
        surface = soft.release();
    }
    return surface;
}

VideoSurface* PaintDevice::createVideoSurface(int codec, unsigned width, unsigned height, bool alpha, bool linear,
                                              const std::string& label)
{
    VideoParams params;
    params.width = params.codedWidth = width;
    params.height = params.codedHeight = height;
    params.sarNum = params.sarDen = 0;
    params.rotation = 0;
    params.colorsEncoding = alpha ? 6 : 5;
    params.matrixCoefficients = 0;
    params.interlaced = params.fieldRate = 0;
    params.reorderDepth = params.refFrames = 0;
    // Linear light is kept only when the working space is not sRGB; in sRGB mode the linear
    // request is dropped and the 8-bit form is used.
    const bool wide = linear && m_eRenderingMode != sRGB;
    params.bitDepth = wide ? 0x40 : 0x48;
    // Codes of ITU-T H.273: 8 is linear, 13 is the sRGB curve.
    params.transferCharacteristics = wide ? 8 : 13;
    if (!wide) {
        params.colorPrimaries = 1;
    } else {
        switch (m_eRenderingMode) {
        case DisplayP3:
            params.colorPrimaries = 12;
            break;
        case Rec2020:
            params.colorPrimaries = 9;
            break;
        // scRGB has the same primaries as sRGB and differs in its linear, wider range, so the code
        // equals that of the 8-bit form.
        case scRGB:
            params.colorPrimaries = 1;
            break;
        default:
            params.colorPrimaries = 2;
            break;
        }
    }
    // A single picture has no frame rate and no extradata, and one buffer is enough. With
    // hardwareOnly false, software can still serve it.
    return createVideoSurface(codec, params, 0, 0, nullptr, 0, label, 1, false, false);
}

std::shared_ptr<PDFReader> PaintDevice::createPDFReader(const std::shared_ptr<ResAc>& resource)
{
    // Every device shares the one reader; it always exists and tells whether the document loaded.
    return newPopplerReader(resource);
}

} // namespace svg
