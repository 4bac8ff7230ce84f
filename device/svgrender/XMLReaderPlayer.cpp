/*
 * Copies the attributes of the player section's elements into the SVGPlayerConfig and into
 * process-wide engine switches. parseElement picks a read method by element name; the one state it
 * keeps between nodes is whether it is inside a capture element. Elements apply in document order,
 * so a later one can override an earlier one. A missing attribute keeps the current value in many
 * places and goes back to a fixed default in others, so the default passed to each attribute read
 * matters. readPath also moves the working directory of the process.
 */
#include "device/svgrender/XMLReaderPlayer.h"

#include "device/svgrender/QOVCONFIG.h"
#include "device/svgrender/XMLReaderConfig.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"

#include "device/resac/ResourceFactory.h"
#include "device/svgrender/EngineSwitches.h"
#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/media/MediaPlayer.h"
#include "utils/APRPool.h"
#include "utils/QOVSerial.h"

#include <apr_file_info.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>

namespace {

const qovlog::LoggerPtr& logger() { return SVGConfig::ms_pLogger; }

// The index is the slot in io.onOff, with Sunday as 0, and the name starts the attribute names, as
// in mondayOn and mondayOff.
const char* const kDayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Sets `target` only for the exact texts "on" and "off".
void onOff(const std::string& text, bool& target)
{
    if (text == "on")
        target = true;
    else if (text == "off")
        target = false;
}

svg::ClockValue oneSecond() { return svg::ClockValue(svg::ticks(1000000000)); }

} // namespace

XMLReaderPlayer::XMLReaderPlayer(SVGPlayerConfig* config, UnknownElements* unknown)
    : m_pConfig(config), m_pUnknown(unknown)
{
}

// Both features are required; if either is lacking, readSvgrender ignores color and hdr and leaves
// the frame format and HDR mode as they were.
bool XMLReaderPlayer::hdrCapable() { return gs_bHasAVX2 && gs_bHasF16C; }

// Known elements are matched by nodeName() alone; the namespace is looked at just for the
// unknown-element warning. Returns 1 in every case, so a bad value here does not stop the
// document, and skips nothing, so the children of an unknown element are visited too.
int XMLReaderPlayer::parseElement()
{
    int type = nodeType();
    if (type == XML_READER_TYPE_END_ELEMENT) {
        if (nodeName() == "capture")
            m_bInCapture = false;
        return 1;
    }
    if (type != XML_READER_TYPE_ELEMENT)
        return 1;
    std::string name = nodeName();
    SVGPlayerConfig& c = *m_pConfig;
    if (name == "capture") {
        // An empty capture has no end node to lower the flag again, so it must not raise it.
        if (!isEmptyElement())
            m_bInCapture = true;
    } else if (m_bInCapture && name == "video") {
        svg::VideoCaptureDevice d;
        d.index = attributeValueAsUnsigned("index", 0);
        d.path = attributeValue("path", "");
        d.name = attributeValue("name", "");
        d.audio = attributeValue("audio", "");
        // Index 0 stands for a missing index, so a device needs an index from 1 up and a path to
        // be listed.
        if (d.index != 0 && !d.path.empty())
            c.videoCaptureDevices.push_back(std::move(d));
    } else if (m_bInCapture && name == "audio") {
        svg::AudioCaptureDevice d;
        d.index = attributeValueAsUnsigned("index", 0);
        d.id = attributeValue("id", "");
        d.name = attributeValue("name", "");
        if (d.index != 0 && !d.id.empty())
            c.audioCaptureDevices.push_back(std::move(d));
    } else if (name == "animation") {
        readAnimation();
    } else if (name == "svglib") {
        readSvglib();
    } else if (name == "overlay") {
        std::string href = attributeValue("xlink:href", "");
        if (!href.empty()) {
            c.overlay = URI::fromString(href);
            // An overlay with another scheme clears the setting, including one accepted earlier,
            // while an empty href leaves it alone.
            if (c.overlay.getScheme() != "http" && c.overlay.getScheme() != "https")
                c.overlay = URI::Empty;
        }
    } else if (name == "io") {
        readIO();
    } else if (name == "serialPort") {
        readSerialPort();
    } else if (name == "interactivity") {
        readInteractivity();
    } else if (name == "svgrender") {
        readSvgrender();
    } else if (name == "path") {
        readPath();
    } else if (name == "reporting") {
        c.render.deviceName = attributeValue("deviceName", c.render.deviceName);
        if (c.render.deviceName.empty())
            c.render.deviceName = QOVSerial::ms_strSerialNumber;
    } else if (name == "multiscreen") {
        c.render.screenId = attributeValue("screenId", c.render.screenId);
        if (c.render.screenId.empty())
            c.render.screenId = QOVSerial::ms_strSerialNumber;
    } else if (name == "info") {
        c.render.info = attributeValue("href", c.render.info);
    } else if (name == "tscalibration") {
        // Missing entries take the identity transform and not their earlier value: an element with
        // tx=12 alone gives 1, 0, 0, 1, 12, 0.
        static const char* const keys[6] = {"xx", "xy", "yx", "yy", "tx", "ty"};
        static const float defaults[6] = {1, 0, 0, 1, 0, 0};
        for (int i = 0; i < 6; ++i)
            c.touchCalibration[i] = attributeValueAsFloat(keys[i], defaults[i]);
    } else if (m_pUnknown && name != "video" && name != "audio") {
        // The display settings live here too (their reader takes them from the same section).
        XMLName full;
        readElementName(full);
        const Quark& local = full.name;
        const bool display = local == QOVCONFIG::DISPLAYD3D11 || local == QOVCONFIG::DISPLAYD3D9 ||
                             local == QOVCONFIG::DISPLAYEGL || local == QOVCONFIG::DISPLAYFB ||
                             local == QOVCONFIG::DISPLAYFILE || local == QOVCONFIG::DISPLAYGL ||
                             local == QOVCONFIG::DISPLAYHEADLESS || local == QOVCONFIG::DISPLAYV4L2;
        const bool ours = full.ns == XMLNamespaces::QOVCONFIG || full.ns == XMLNamespaces::GLOBAL;
        if (ours && !display)
            m_pUnknown->warn(c, *this, name, nullptr);
    }
    return 1;
}

void XMLReaderPlayer::readAnimation()
{
    SVGPlayerConfig& c = *m_pConfig;
    std::string dur = attributeValue("dur", "");
    if (!dur.empty()) {
        // Only a plain clock value: "indefinite" and "media" are words the parser knows, not
        // play times this element may set.
        svg::ClockValue v;
        if (v.parse(dur, true, false) && v.isResolved())
            c.dur = v;
    }
    c.width = attributeValueAsUnsigned("width", c.width);
    c.height = attributeValueAsUnsigned("height", c.height);
    std::string ratio = attributeValue("aspectRatio", "");
    // Unlike width, height and speed, the ratio is not kept when the attribute is missing: it
    // becomes AspectOther, as for an unlisted text.
    c.aspectRatio = ratio == "4:3" ? Aspect4x3 : ratio == "16:9" ? Aspect16x9 : ratio == "16:10" ? Aspect16x10 : AspectOther;
    std::string speed = attributeValue("speed", "");
    if (speed == "realtime" || speed == "auto")
        c.speed = PlayNormal;
    else if (speed == "fast")
        c.speed = PlayFast;
}

// Missing cache and echoCancellation attributes go back to on and off, while the other attributes
// keep the current switch. parallelDecoding also ignores texts other than its three words.
void XMLReaderPlayer::readSvglib()
{
    EngineSwitches::ms_bEnableCaching = attributeValueAsBool("cache", true);
    onOff(attributeValue("cachegroup", ""), EngineSwitches::ms_bDebugCacheGroups);
    onOff(attributeValue("timestamp", ""), EngineSwitches::ms_bShowTimestamp);
    onOff(attributeValue("fps", ""), EngineSwitches::ms_bShowFPS);
    EngineSwitches::ms_bAudioMute = attributeValueAsBool("mute", EngineSwitches::ms_bAudioMute);
    svg::MediaPlayer::ms_bAudioMute = EngineSwitches::ms_bAudioMute; // what every medium's mix-in reads
    std::string parallel = attributeValue("parallelDecoding", "");
    if (parallel == "none")
        EngineSwitches::ms_eParallelDecoding = 0;
    else if (parallel == "auto")
        EngineSwitches::ms_eParallelDecoding = 1;
    else if (parallel == "forced")
        EngineSwitches::ms_eParallelDecoding = 2;
    onOff(attributeValue("profiling", ""), m_pConfig->render.profiling);
    EngineSwitches::ms_bEnableEchoCancellation = attributeValueAsBool("echoCancellation", false);
    // The engine reads its own switches (the cache walk, the overlays, the decoders, the browser
    // engine when it starts): they take what was read here.
    svg::SVG::ms_bEnableEchoCancellation = EngineSwitches::ms_bEnableEchoCancellation;
    // These copies must follow the reads above, or the engine would keep the earlier values.
    svg::SVG::ms_bEnableCaching = EngineSwitches::ms_bEnableCaching;
    svg::SVG::ms_bDebugCacheGroups = EngineSwitches::ms_bDebugCacheGroups;
    svg::SVG::ms_bShowTimestamp = EngineSwitches::ms_bShowTimestamp;
    svg::SVG::ms_bShowFPS = EngineSwitches::ms_bShowFPS;
    svg::SVG::ms_eParallelDecoding = EngineSwitches::ms_eParallelDecoding;
}

// Needs both times: an onTime without an offTime changes nothing. Both io and serialPort elements
// come through here, so the pair read last is applied last.
void XMLReaderPlayer::dailySchedule(const std::string& onText, const std::string& offText)
{
    auto& io = m_pConfig->render.io;
    if (onText.empty() || offText.empty())
        return;
    io.setOnOff(onText, offText);
    if (io.autoOnOff())
        QOVLOG_DEBUG(logger(), "Adding power save, %s daily", io.onOff[0].toString().c_str());
}

void XMLReaderPlayer::readIO()
{
    auto& io = m_pConfig->render.io;
    io.enablePowerSave = attributeValueAsBool("enablePowerSave", io.enablePowerSave);
    io.logIO = attributeValueAsBool("logIO", io.logIO);
    dailySchedule(attributeValue("onTime", ""), attributeValue("offTime", ""));
    // Two texts per day, on then off: Monday is day 1 and fills entries 2 and 3. One attribute is
    // enough to hand over the whole week, with empty texts for the days not written. This follows
    // the daily schedule, so the weekly texts are applied last.
    std::array<std::string, 14> texts;
    bool any = false;
    for (int d = 0; d < 7; ++d) {
        std::string day = kDayNames[d];
        texts[2 * d] = attributeValue(day + "On", "");
        texts[2 * d + 1] = attributeValue(day + "Off", "");
        any = any || !texts[2 * d].empty() || !texts[2 * d + 1].empty();
    }
    if (!any)
        return;
    io.setOnOff(texts);
    for (int d = 0; d < 7; ++d)
        if (io.onOff[d].on || io.onOff[d].off)
            QOVLOG_DEBUG(logger(), "Adding power save, %s on %s", io.onOff[d].toString().c_str(), kDayNames[d]);
}

// Starts from a fresh ComFsmConfig, so nothing carries over from an earlier element for the same
// port. An unlisted flowControl or parity text counts as none, code 0.
void XMLReaderPlayer::readSerialPort()
{
    SVGRenderConfig::ComFsmConfig port;
    port.href = URI::fromString(attributeValue("href", ""));
    if (!port.href.isEmpty())
        QOVLOG_DEBUG(logger(), "Serial port with config '%s' found", port.href.toUserString().c_str());
    port.portNumber = attributeValueAsInt("portNumber", 0);
    port.baudRate = attributeValueAsInt("baudRate", 9600);
    port.byteSize = attributeValueAsInt("byteSize", 8);
    port.stopBits = attributeValueAsInt("stopBits", 1);
    std::string flow = attributeValue("flowControl", "none");
    port.flowControl = flow == "XonXoff" ? 1 : flow == "RTS/CTS" ? 2 : flow == "RS485" ? 3 : 0;
    std::string parity = attributeValue("parity", "none");
    port.parity = parity == "even" ? 1 : parity == "odd" ? 2 : 0;
    port.dev = attributeValue("dev", "");
    auto& io = m_pConfig->render.io;
    // A port can turn power save off and I/O logging on, not the reverse, so with several ports
    // one request is enough whatever their order.
    if (!attributeValueAsBool("enablePowerSave", true))
        io.enablePowerSave = false;
    if (attributeValueAsBool("logIO", false))
        io.logIO = true;
    dailySchedule(attributeValue("onTime", ""), attributeValue("offTime", ""));
    // A second element with the same portNumber replaces the first, and ports without a number
    // share 0. std::move is just a cast here, so the key is read before the assignment empties
    // port.
    m_pConfig->render.serialPorts[port.portNumber] = std::move(port);
}

void XMLReaderPlayer::readInteractivity()
{
    auto& r = m_pConfig->render;
    r.allowEvents = attributeValueAsBool("allowEvents", r.allowEvents);
    r.allowUSBIOAPI = attributeValueAsBool("allowUSBIOAPI", r.allowUSBIOAPI);
    r.sharedVarPort = attributeValueAsInt("sharedVarPort", r.sharedVarPort);
    r.remoteClientsEnabled = attributeValueAsBool("remoteClientsEnabled", r.remoteClientsEnabled);
    r.sharedVarPSK = attributeValue("sharedVarPSK", r.sharedVarPSK);
    r.sharedVarDefaultServer = attributeValue("sharedVarDefaultServer", r.sharedVarDefaultServer);
}

// The order of the steps matters: hdr decides the brightness defaults, diffuseWhite feeds them,
// and the bounded maxLatency in turn limits interactLatency.
void XMLReaderPlayer::readSvgrender()
{
    SVGPlayerConfig& c = *m_pConfig;
    auto& r = c.render;
    r.audioLevel = attributeValueAsFloat("audio-level", r.audioLevel);
    r.audioPowerSave = attributeValueAsBool("audioPowerSave", r.audioPowerSave);
    std::string layout = attributeValue("audioLayout", "");
    // The text is read first because auto is not a number; it gives 0, and a missing attribute
    // gives 3 whatever was set before.
    r.audioLayout = layout == "auto" ? 0 : attributeValueAsUnsigned64("audioLayout", 3);
    // A missing volume is 100, not the earlier value; 130 becomes 100 and -5 becomes 0.
    r.volume = std::clamp(attributeValueAsDouble("volume", 100), 0.0, 100.0);
    r.updateFPS = attributeValueAsBool("update-fps", r.updateFPS);
    r.hurryUp = attributeValueAsBool("hurry-up", r.hurryUp);
    r.minStepFactor = attributeValueAsUnsigned("minStepFactor", r.minStepFactor);
    c.overScanMargin = attributeValueAsInt("overScanMargin", c.overScanMargin);
    c.screenOrientation = attributeValue("screenOrientation", c.screenOrientation);
    svg::DisplayInfo& di = c.displayInfo;
    if (hdrCapable()) {
        std::string color = attributeValue("color", "");
        c.colorSpace = color == "rec2020" ? 2 : color == "display-p3" ? 1 : color == "srgb-linear" ? 3 : 0;
        c.wideGamut = c.colorSpace != 0;
        // A wide mode draws half-float frames; a document declaring the same description keeps it.
        di.frameBufferFormat = c.wideGamut ? svg::DisplayInfo::FP16 : svg::DisplayInfo::sRGB8;
        std::string hdr = attributeValue("hdr", "");
        di.hdrMode = hdr == "pq" ? svg::PQ : hdr == "hlg" ? svg::HLG : svg::Gamma;
    }
    di.diffuseWhite = attributeValueAsFloat("diffuseWhite", 400);
    di.minBrightness = attributeValueAsFloat("minBrightness", 0);
    float white = di.diffuseWhite;
    // With the default white of 400, pq gives a maximum of 2000 and a full-frame value of 1000,
    // hlg gives 1000 for both and gamma 400 for both. A white of 2500 lifts these defaults to
    // 2500, so they do not fall below white. Written values are taken without that comparison.
    float maxDefault = di.hdrMode == svg::PQ ? std::max(2000.0f, white)
                       : di.hdrMode == svg::HLG ? std::max(1000.0f, white)
                                                : white;
    di.maxBrightness = attributeValueAsFloat("maxBrightness", maxDefault);
    float fullDefault = di.hdrMode == svg::Gamma ? white : std::max(white, 1000.0f);
    di.maxFullFrameBrightness = attributeValueAsFloat("maxFullFrameBrightness", fullDefault);
    di.exposureBoost = attributeValueAsFloat("exposureBoost", 2.0f);

    std::string maxLatency = attributeValue("maxLatency", "");
    if (!maxLatency.empty())
        r.maxLatency.parse(maxLatency, true, false);
    // After this step maxLatency is Resolved and at most one second, or Media. A written 3s is cut
    // to 1s, 0.2s is kept, and an indefinite or unresolved value becomes 1s.
    if (r.maxLatency.kind == svg::ClockValue::Resolved) {
        if (r.maxLatency.ticks > oneSecond().ticks)
            r.maxLatency = oneSecond();
    } else if (r.maxLatency.kind != svg::ClockValue::Media) {
        r.maxLatency = oneSecond();
    }
    std::string interactLatency = attributeValue("interactLatency", "");
    if (!interactLatency.empty())
        r.interactLatency.parse(interactLatency, true, false);
    const svg::ClockValue& m = r.maxLatency;
    svg::ClockValue& i = r.interactLatency;
    // Keeps interactLatency within a resolved maxLatency: against 0.5s, 0.8s becomes 0.5s, 0.2s
    // stays, and an indefinite or unresolved value takes 0.5s. If either of the two is Media,
    // interactLatency is left as it is.
    if (m.kind != svg::ClockValue::Media) {
        bool replace = (i.kind == svg::ClockValue::Indefinite && m.kind == svg::ClockValue::Resolved) ||
                       (i.kind == svg::ClockValue::Unresolved && m.kind != svg::ClockValue::Unresolved) ||
                       (i.kind == svg::ClockValue::Resolved && m.kind == svg::ClockValue::Resolved && m.ticks < i.ticks);
        if (replace)
            i = m;
    }
    r.captureStream = attributeValueAsBool("capture-stream", r.captureStream);
}

void XMLReaderPlayer::readPath()
{
    SVGPlayerConfig& c = *m_pConfig;
    // A missing attribute leaves its path as it was; only a written one (even empty) replaces it.
    static const std::string kAbsent("\x01" "absent");
    // The mark is written as two literals because \x01 followed by the a of absent would be read
    // as one longer hex escape. value is overwritten even when the attribute is absent, so it may
    // be used only after a true result.
    auto given = [&](const char* name, std::string& value) {
        value = attributeValue(name, kAbsent);
        return value != kAbsent;
    };
    std::string text;
    if (given("root", text)) {
        // Resolved against the previous localPath: with /opt/player/ in place, a root of data/
        // gives /opt/player/data/.
        URI root = URI::fromFileName(text);
        root.resolve(c.localPath);
        c.localPath = root;
    }
    if (given("server", text))
        c.serverPath = URI::fromFileName(text);
    if (given("usb", text))
        c.usbPath = URI::fromFileName(text);
    if (given("screenShot", text))
        c.screenshotPath = URI::fromFileName(text);
    std::string local = c.localPath.getFileName(true);
    if (!local.empty()) {
        QOVLOG_INFO(logger(), "Set local path to %s", local.c_str());
        // Changes the working directory of the whole process, so relative file names used
        // afterwards start at localPath. This runs even when the element has no root attribute.
        APRPool pool("XMLReaderPlayer");
        apr_filepath_set(local.c_str(), pool.pool());
    }
    // Has to follow the root handling, so that a relative server path lands under the new root.
    // The usb and screenShot paths get no such step.
    c.serverPath.resolve(c.localPath);
    QOVLOG_DEBUG(logger(), "Local Path %s", c.localPath.getFileName(true).c_str());
    QOVLOG_DEBUG(logger(), "Server Path %s", c.serverPath.getFileName(true).c_str());
    // Registered last so that the factory gets the final paths. Without a factory the paths are
    // still set in the config.
    if (c.factory) {
        c.factory->addVirtualHost(URI(URI::Origin("qov", "localserver", 0)), c.serverPath);
        c.factory->addVirtualHost(URI(URI::Origin("qov", "usb", 0)), c.usbPath);
    }
}
