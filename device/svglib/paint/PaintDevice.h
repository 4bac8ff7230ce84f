// svg::OutputDevice, svg::PaintDevice and svg::OutputInfo: what the renderer knows of one
// output, and the maker of the contexts and surfaces that paint code draws with. A device
// outlives every context and surface it made.
#pragma once

#include "device/svglib/paint/PaintTypes.h"
#include "utils/JSON.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ResAc;

namespace svg {

class DisplayInfo;
class PaintCtx;
class PDFReader;
class RasterSurface;
class VideoSurface;
class VideoSurfaceFactory;
struct VideoParams;
// Working colour space, defined with the colour values: 0 sRGB, 1 DisplayP3, 2 Rec2020, 3 scRGB.
enum RenderingMode : int32_t;

using CecPhysicalAddress = uint16_t;

struct OutputInfo {
    OutputInfo() = default;
    OutputInfo(const std::string& name, bool connectorKnown, bool hdmi, CecPhysicalAddress cec,
               std::unique_ptr<JSON>&& details);

    std::string name;
    bool connectorKnown = false;
    bool hdmi = false; // named "non-HDMI" only when the connector is known and is not HDMI
    CecPhysicalAddress cecPhysicalAddress = 0xFFFF;
    std::shared_ptr<JSON> details; // JSON object of the output, or null; shared by copies
};

class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    virtual void setDPMState(bool on);
    virtual void setMultiscreenMode(bool on);
    virtual bool isPortOn() const;
    virtual std::string getDeviceName() const;
    // One entry in the base: empty name, both flags false, no CEC address, no details.
    virtual std::vector<OutputInfo> getOutputInfos() const;
    virtual void getVSyncInfo(bool& locked, std::chrono::nanoseconds& period, double& drift) const;
};

class PaintDevice : public OutputDevice {
public:
    PaintDevice(Backend backend, int width, int height, RenderingMode renderingMode,
                const std::shared_ptr<DisplayInfo>& displayInfo, VideoSurfaceFactory* videoFactory);

    // A context drawing into the device's own output area; the caller owns it.
    virtual PaintCtx* createPaintCtx(int width, int height, SurfaceType type, int x, int y) = 0;
    // An offscreen context; the caller owns it; it may be unusable (operator bool false).
    virtual PaintCtx* createSimilar(int width, int height, SurfaceType type, int x, int y) = 0;
    // A software raster the caller owns: a SoftRasterSurface in the device's rendering mode.
    virtual RasterSurface* createRasterSurface(SurfaceType type, int width, int height, unsigned flags);
    // The video surface of a stream; the caller owns it; null when none can be made. The base
    // asks the decoder factory first, then (unless hardwareOnly) makes a software surface
    // (SoftVideoSurface::factory) and initialises it with this device.
    virtual VideoSurface* createVideoSurface(int codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                             const unsigned char* extradata, unsigned extradataLength,
                                             const std::string& label, unsigned buffers, bool alphaOnly,
                                             bool hardwareOnly);
    // One still picture or generated frame of that size: layout 6 with alpha, else 5; half-float
    // linear content in the working primaries when linear and the mode is not sRGB, else 8-bit
    // sRGB; one buffer. Subclasses that override the slot bring this form in with a using.
    VideoSurface* createVideoSurface(int codec, unsigned width, unsigned height, bool alpha, bool linear,
                                     const std::string& label);
    virtual std::shared_ptr<PDFReader> createPDFReader(const std::shared_ptr<ResAc>& resource);

    Backend getBackend() const { return m_eBackend; }
    int getWidth() const { return m_nWidth; }
    int getHeight() const { return m_nHeight; }
    RenderingMode getRenderingMode() const { return m_eRenderingMode; }
    const std::shared_ptr<DisplayInfo>& getDisplayInfo() const { return m_pDisplayInfo; }
    VideoSurfaceFactory* getVideoSurfaceFactory() const { return m_pVideoFactory; }
    // The hardware decoder factory asked first by createVideoSurface (null: software only); set
    // by the factory itself while it serves the device, before playback starts.
    void setVideoSurfaceFactory(VideoSurfaceFactory* factory) { m_pVideoFactory = factory; }

protected:
    // The largest surface the device makes, once its context tells (GPU devices).
    void setMaximumSize(int width, int height)
    {
        m_nWidth = width;
        m_nHeight = height;
    }

private:
    Backend m_eBackend;
    VideoSurfaceFactory* m_pVideoFactory; // not owned
    int m_nWidth, m_nHeight;
    RenderingMode m_eRenderingMode;
    std::shared_ptr<DisplayInfo> m_pDisplayInfo;
};

} // namespace svg
