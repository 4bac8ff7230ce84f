/*
 * Supplies the state handling and the neutral defaults that a concrete output inherits or
 * overrides: starting and stopping succeed without doing anything, and there is no input source.
 * configure and setSingleOutput store a size both as the region and as the display size. Two
 * mutexes split the shared state: displayMutex covers the capture sink and renderLogMutex the
 * pending log entries, so draining the log does not take the capture lock. newSVGDisplay loads the
 * configuration resource, lets the XML reader build the output and hands over the result.
 */
#include "device/svgrender/SVGDisplay.h"

#include "device/resac/ResAc.h"
#include "device/resac/XMLInputResource.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/InputEventSource.h"
#include "device/svgrender/XMLReaderDisplayConf.h"

#include <exception>

class SVGDisplay::DummyOutputDevice : public svg::OutputDevice {
public:
    std::vector<svg::OutputInfo> getOutputInfos() const override
    {
        std::vector<svg::OutputInfo> infos;
        infos.emplace_back(getDeviceName(), true, true, static_cast<svg::CecPhysicalAddress>(-1), nullptr);
        return infos;
    }
};

// The SDR description holds until configure supplies another, so displayInfo is not null on a new
// object.
SVGDisplay::SVGDisplay(uint32_t adapterIndex) : adapter(adapterIndex), displayInfo(svg::DisplayInfo::makeSDR()) {}

SVGDisplay::~SVGDisplay()
{
    pendingRenderLog.clear();
    audioContext.reset();
    displayInfo.reset();
}

bool SVGDisplay::configure(unsigned w, unsigned h, bool hwVideo, uint64_t layout, double vol, svg::RenderingMode mode,
                           const svg::DisplayInfo& info, bool&)
{
    region = svg::Region{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    width = w;
    height = h;
    hwVideoDecode = hwVideo;
    audioLayout = layout;
    volume = vol;
    renderingMode = mode;
    displayInfo = std::make_shared<svg::DisplayInfo>(info);
    QOVLOG_INFO(ms_pLoggerRender, "Rendering mode: %s", displayInfo->getDescription(mode).c_str());
    return true;
}

void SVGDisplay::configureContentOutputs(const std::map<uint32_t, svg::ContentOutput>&) {}

bool SVGDisplay::startDisplay()
{
    return true;
}

bool SVGDisplay::stopDisplay()
{
    return true;
}

void SVGDisplay::releaseDisplay() {}

std::unique_ptr<InputEventSource> SVGDisplay::getEventSource()
{
    return nullptr;
}

bool SVGDisplay::underScan()
{
    return underScanEnabled;
}

bool SVGDisplay::variableFPS()
{
    return true;
}

void SVGDisplay::startCaptureVideoOut(svg::CaptureVideoOut* sink)
{
    std::lock_guard<std::recursive_mutex> lock(displayMutex);
    captureSink = sink;
}

void SVGDisplay::stopCaptureVideoOut()
{
    // An output that pushes frames under this mutex, as SVGDisplayEGL::flip does, has finished
    // with the old sink once this returns.
    std::lock_guard<std::recursive_mutex> lock(displayMutex);
    captureSink = nullptr;
}

int SVGDisplay::capturePixelFormat() const
{
    return -1;
}

std::vector<svg::OutputDevice*> SVGDisplay::getOutputDevices()
{
    static DummyOutputDevice s_dummy;
    return {&s_dummy};
}

void SVGDisplay::setSingleOutput(unsigned w, unsigned h)
{
    region = svg::Region{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    width = w;
    height = h;
}

void SVGDisplay::readRenderLog(std::vector<svg::RenderLogEntry>& out)
{
    std::lock_guard<std::mutex> lock(renderLogMutex);
    for (svg::RenderLogEntry& e : pendingRenderLog)
        out.push_back(std::move(e));
    // Moving leaves hollow entries behind; without the clear the next call would deliver them
    // again.
    pendingRenderLog.clear();
}

std::unique_ptr<SVGDisplay> SVGDisplay::newSVGDisplay(const std::shared_ptr<ResAc>& config)
{
    if (!config)
        return nullptr;
    try {
        config->get(ResAc::GET_DEFAULT);
    } catch (const std::exception&) {
        // The reader reports a resource that cannot be read.
    }
    XMLReaderDisplayConf reader;
    // Neither a failed init nor a failed parse returns early: both are logged, and the result is
    // whatever takeDisplay yields, so callers must test it for null.
    if (!reader.init(std::make_unique<XMLInputResource>(config)))
        QOVLOG_ERROR(ms_pLoggerTop, "Can't init display config parser");
    if (reader.parse(-1) != 0)
        QOVLOG_ERROR(ms_pLoggerTop, "Parse error: '%s'", config->getURIUserStr().c_str());
    return reader.takeDisplay();
}
