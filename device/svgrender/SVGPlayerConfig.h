// SVGPlayerConfig: everything the player learns from its configuration documents (sources, paths,
// animation size and timing, colour description, renderer settings, streaming, capture devices,
// debug loggers), with setInput/loadConfig to read them. Plain copyable value: the playback
// controller keeps its own copy. One thread at a time.
#pragma once

#include "device/svglib/dom/CaptureDevice.h"
#include "device/svgrender/ConfigEnums.h"
#include "device/svgrender/SVGRenderConfig.h"
#include "device/svgrender/StreamingConfig.h"
#include "device/svglib/dom/ScreenTypes.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/URI.h"
#include "utils/qovlog.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ResAc;
class ResourceFactory;
class XMLReaderConfig;

class SVGPlayerConfig {
public:
    // A logger start-up attaches to the debug log; an empty level keeps the logger's own.
    struct Logger {
        qovlog::LoggerPtr logger;
        std::optional<qovlog::Level> level;
    };

    // The built-in fallback document, played when no source opens (always in safe mode).
    static const std::string ms_strNoLogo;

    SVGPlayerConfig();
    SVGPlayerConfig(std::shared_ptr<ResAc> config, ResourceFactory* factory, bool primary);
    // Keeps the text as the logo directory name (see logoDir).
    explicit SVGPlayerConfig(const std::string& logoDirectory);

    // The three configuration documents; a "file" main URI also sets the local and server paths
    // and registers the "qov://localserver" and "qov://usb" virtual hosts with the factory.
    void setInput(const URI& main, const URI& streaming, const URI& livePreview);
    // Reads the main document, then the streaming and live-preview documents (through the
    // factory). 0 on success, -1 on a reported failure, or the failed parse's result. What was
    // read before a failure stays. Appends to streaming, capture devices and debug loggers.
    int loadConfig();

    // Whether the fields that decide what is shown are equal (sources, paths, dur, size, aspect
    // ratio, touch calibration, colour space and description). Not symmetric for dur: an
    // indefinite left-hand dur matches any.
    bool operator==(const SVGPlayerConfig& other) const;
    bool operator!=(const SVGPlayerConfig& other) const { return !(*this == other); }

    XMLReaderConfig* activeReader = nullptr;
    bool isConfigFile = false;
    URI configURI;
    URI streamingURI;
    URI livePreviewURI;
    std::shared_ptr<ResAc> configResource;
    std::map<int32_t, URI> sources; // ascending key order is play order
    URI localPath;
    URI serverPath;
    URI usbPath;
    URI screenshotPath;
    svg::ClockValue dur{svg::ClockValue::Indefinite, svg::ticks(0)};
    uint32_t width = 1280;
    uint32_t height = 720;
    AspectRatio aspectRatio = Aspect16x9;
    int32_t overScanMargin = 3;
    uint32_t dimExtra1 = 0; // handed with the dimensions to the renderer; no reader sets them
    uint32_t dimExtra2 = 0;
    std::string screenOrientation;
    PlayMode speed = PlayNormal;
    int32_t colorSpace = 0; // 0 sRGB, 1 display-p3, 2 rec2020, 3 srgb-linear
    svg::DisplayInfo displayInfo;
    bool wideGamut = false; // the description's wide-gamut flag: colorSpace is not 0
    std::array<float, 6> touchCalibration{1, 0, 0, 1, 0, 0}; // xx, xy, yx, yy, tx, ty
    bool safeMode = false;
    SVGRenderConfig render;
    URI overlay; // http and https only
    ResourceFactory* factory = nullptr;
    StreamingConfig streaming;
    std::vector<svg::VideoCaptureDevice> videoCaptureDevices;
    std::vector<svg::AudioCaptureDevice> audioCaptureDevices;
    std::vector<Logger> debugLoggers;
    std::map<uint32_t, svg::ContentOutput> contentOutputs; // handed to the display
    std::string logoDir; // the string constructor's text; empty otherwise
};
