#include "device/svglib/paint/PaintDevice.h"

#include "device/svglib/paint/RasterSurface.h"

namespace svg {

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
    return std::vector<OutputInfo>(1);
}

void OutputDevice::getVSyncInfo(bool& locked, std::chrono::nanoseconds& period, double& drift) const
{
    locked = false;
    period = std::chrono::nanoseconds(0);
    drift = 0.0;
}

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

VideoSurface* PaintDevice::createVideoSurface(int, const VideoParams&, unsigned, unsigned, const unsigned char*,
                                              unsigned, const std::string&, unsigned, bool, bool)
{
    // Neither hardware decoder factories nor software video surfaces exist yet.
    return nullptr;
}

std::shared_ptr<PDFReader> PaintDevice::createPDFReader(const std::shared_ptr<ResAc>&)
{
    return nullptr;
}

} // namespace svg
