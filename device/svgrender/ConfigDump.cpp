#include "device/svgrender/ConfigDump.h"

#include "device/svgrender/SVGPlayerConfig.h"
#include "utils/JSON.h"
#include "utils/StringUtils.h"


namespace {

JSON::Ptr str(const std::string& s) { return JSON::String(s); }
JSON::Ptr num(double v) { return JSON::Number(v); }
JSON::Ptr boolean(bool v) { return JSON::Boolean(v); }
JSON::Ptr uri(const URI& u) { return JSON::String(u.toUserString()); }
JSON::Ptr secret(const std::string& s) { return JSON::String(s.empty() ? std::string() : std::string("***")); }
// A URL given as text: shown as every log shows a URL (no password, no secret query value); text
// that does not parse as a URL is shown as it is.
JSON::Ptr urlText(const std::string& s)
{
    try {
        URI u = URI::fromString(s);
        if (!u.getScheme().empty())
            return JSON::String(u.toUserString());
    } catch (const std::exception&) {
    }
    return JSON::String(s);
}

JSON::Ptr clock(const svg::ClockValue& v)
{
    switch (v.kind) {
    case svg::ClockValue::Resolved:
        return JSON::Number(static_cast<double>(v.ticks.count()) / 1e9);
    case svg::ClockValue::Indefinite:
        return JSON::String("indefinite");
    case svg::ClockValue::Media:
        return JSON::String("media");
    default:
        return JSON::String("unresolved");
    }
}

JSON::Ptr params(const StreamingConfig::StreamParams& p)
{
    JSON::Ptr o = JSON::Object();
    o->set("audioCodec", str(audioCodecName(p.audioCodec)));
    o->set("audioBand", num(p.audioBand));
    o->set("downMix", num(p.downMix));
    o->set("audioBitrate", num(p.audioBitrate));
    o->set("videoCodec", str(videoCodecName(p.videoCodec)));
    o->set("videoProfile", num(p.videoProfile));
    o->set("cropX", num(p.cropX));
    o->set("cropY", num(p.cropY));
    o->set("cropWidth", num(p.cropWidth));
    o->set("cropHeight", num(p.cropHeight));
    o->set("videoSize", num(p.videoSize));
    o->set("videoFPS", num(p.videoFPS));
    o->set("videoBitrate", num(p.videoBitrate));
    o->set("keyFrameInterval", num(p.keyFrameInterval));
    return o;
}

JSON::Ptr streaming(const StreamingConfig& s)
{
    JSON::Ptr o = JSON::Object();
    JSON::Ptr iptv = JSON::Array();
    for (const auto& st : s.iptv) {
        JSON::Ptr e = JSON::Object();
        e->set("name", str(st.name));
        e->set("rtpHeaders", boolean(st.rtpHeaders));
        e->set("programTableInterval", num(static_cast<double>(st.programTableInterval)));
        e->set("params", params(st.params));
        JSON::Ptr dests = JSON::Array();
        for (const auto& d : st.destinations)
            dests->push(str(d.ip + ":" + std::to_string(d.port)));
        e->set("destinations", std::move(dests));
        e->set("srcIP", str(st.srcIP));
        e->set("srcPort", num(st.srcPort));
        e->set("unicastTTL", num(st.unicastTTL));
        e->set("multicastTTL", num(st.multicastTTL));
        e->set("diffServ", num(st.diffServ));
        iptv->push(std::move(e));
    }
    o->set("iptv", std::move(iptv));
    JSON::Ptr rtmp = JSON::Array();
    for (const auto& st : s.rtmp) {
        JSON::Ptr e = JSON::Object();
        e->set("url", urlText(st.url));
        e->set("params", params(st.params));
        e->set("encoder", str(st.encoder));
        e->set("flashVersion", str(st.flashVersion));
        e->set("user", str(st.user));
        e->set("password", secret(st.password));
        e->set("secureToken", secret(st.secureToken));
        rtmp->push(std::move(e));
    }
    o->set("rtmp", std::move(rtmp));
    JSON::Ptr rtsp = JSON::Array();
    for (const auto& sv : s.rtsp) {
        JSON::Ptr e = JSON::Object();
        e->set("port", num(sv.port));
        e->set("backlog", num(sv.backlog));
        e->set("auth", num(sv.auth));
        e->set("address", str(sv.address));
        e->set("realm", str(sv.realm));
        JSON::Ptr roles = JSON::Array();
        for (const auto& r : sv.roles) {
            JSON::Ptr re = JSON::Object();
            re->set("name", str(r.name));
            JSON::Ptr users = JSON::Array();
            for (const auto& u : r.users) {
                JSON::Ptr ue = JSON::Object();
                ue->set("login", str(u.login));
                ue->set("password", secret(u.password));
                users->push(std::move(ue));
            }
            re->set("users", std::move(users));
            roles->push(std::move(re));
        }
        e->set("roles", std::move(roles));
        JSON::Ptr eps = JSON::Array();
        for (const auto& ep : sv.endPoints) {
            JSON::Ptr pe = JSON::Object();
            pe->set("path", str(ep.path));
            pe->set("params", params(ep.params));
            pe->set("udp", boolean(ep.udp));
            pe->set("multicast", boolean(ep.multicast));
            pe->set("tcp", boolean(ep.tcp));
            pe->set("diffServ", num(ep.diffServ));
            JSON::Ptr ranges = JSON::Array();
            for (const auto& r : ep.ranges) {
                JSON::Ptr ra = JSON::Object();
                ra->set("startIP", str(r.startIP));
                ra->set("endIP", str(r.endIP));
                ra->set("startPort", num(r.startPort));
                ra->set("endPort", num(r.endPort));
                ra->set("ttl", num(r.ttl));
                ranges->push(std::move(ra));
            }
            pe->set("ranges", std::move(ranges));
            JSON::Ptr names = JSON::Array();
            for (const auto& n : ep.roles)
                names->push(str(n));
            pe->set("roles", std::move(names));
            eps->push(std::move(pe));
        }
        e->set("endPoints", std::move(eps));
        rtsp->push(std::move(e));
    }
    o->set("rtsp", std::move(rtsp));
    JSON::Ptr webrtc = JSON::Array();
    for (const auto& sv : s.webrtc) {
        JSON::Ptr e = JSON::Object();
        e->set("port", num(sv.port));
        JSON::Ptr eps = JSON::Array();
        for (const auto& ep : sv.endPoints) {
            JSON::Ptr pe = JSON::Object();
            pe->set("path", str(ep.path));
            pe->set("authKey", secret(ep.authKey));
            pe->set("params", params(ep.params));
            eps->push(std::move(pe));
        }
        e->set("endPoints", std::move(eps));
        webrtc->push(std::move(e));
    }
    o->set("webrtc", std::move(webrtc));
    return o;
}

JSON::Ptr onOffHours(const SVGRenderConfig::IOConfig::OnOffHours& h)
{
    JSON::Ptr o = JSON::Object();
    o->set("on", h.on ? str(strfmt("%02u:%02u:%02u", h.onHour, h.onMinute, h.onSecond)) : JSON::Null());
    o->set("off", h.off ? str(strfmt("%02u:%02u:%02u", h.offHour, h.offMinute, h.offSecond)) : JSON::Null());
    o->set("text", str(h.toString()));
    return o;
}

JSON::Ptr render(const SVGRenderConfig& r)
{
    JSON::Ptr o = JSON::Object();
    o->set("profiling", boolean(r.profiling));
    o->set("minStepFactor", num(r.minStepFactor));
    o->set("audioLevel", num(r.audioLevel));
    o->set("audioPowerSave", boolean(r.audioPowerSave));
    o->set("audioLayout", num(static_cast<double>(r.audioLayout)));
    o->set("volume", num(r.volume));
    o->set("updateFPS", boolean(r.updateFPS));
    o->set("hurryUp", boolean(r.hurryUp));
    o->set("allowEvents", boolean(r.allowEvents));
    o->set("allowUSBIOAPI", boolean(r.allowUSBIOAPI));
    o->set("captureStream", boolean(r.captureStream));
    o->set("maxLatency", clock(r.maxLatency));
    o->set("interactLatency", clock(r.interactLatency));
    o->set("background", str(r.background));
    o->set("screenId", str(r.screenId));
    o->set("deviceName", str(r.deviceName));
    o->set("info", str(r.info));
    o->set("primaryConfig", boolean(r.primaryConfig));
    o->set("sharedVarPort", num(r.sharedVarPort));
    o->set("remoteClientsEnabled", boolean(r.remoteClientsEnabled));
    o->set("sharedVarPSK", secret(r.sharedVarPSK));
    o->set("sharedVarDefaultServer", str(r.sharedVarDefaultServer));
    JSON::Ptr io = JSON::Object();
    io->set("logIO", boolean(r.io.logIO));
    io->set("enablePowerSave", boolean(r.io.enablePowerSave));
    JSON::Ptr days = JSON::Array();
    for (const auto& d : r.io.onOff)
        days->push(onOffHours(d));
    io->set("onOff", std::move(days));
    o->set("io", std::move(io));
    JSON::Ptr ports = JSON::Object();
    for (const auto& [n, p] : r.serialPorts) {
        JSON::Ptr e = JSON::Object();
        e->set("baudRate", num(p.baudRate));
        e->set("parity", num(p.parity));
        e->set("byteSize", num(p.byteSize));
        e->set("stopBits", num(p.stopBits));
        e->set("flowControl", num(p.flowControl));
        e->set("dev", str(p.dev));
        e->set("href", uri(p.href));
        ports->set(std::to_string(n), std::move(e));
    }
    o->set("serialPorts", std::move(ports));
    o->set("htmlSurfaceSharing", boolean(r.htmlSurfaceSharing));
    o->set("htmlEngine", num(r.htmlEngine));
    return o;
}

} // namespace

std::string configToJSON(const SVGPlayerConfig& c)
{
    JSON::Ptr o = JSON::Object();
    o->set("isConfigFile", boolean(c.isConfigFile));
    o->set("configURI", uri(c.configURI));
    o->set("streamingURI", uri(c.streamingURI));
    o->set("livePreviewURI", uri(c.livePreviewURI));
    JSON::Ptr sources = JSON::Array();
    for (const auto& [key, u] : c.sources) {
        JSON::Ptr e = JSON::Object();
        e->set("key", num(key));
        e->set("uri", uri(u));
        sources->push(std::move(e));
    }
    o->set("sources", std::move(sources));
    o->set("localPath", uri(c.localPath));
    o->set("serverPath", uri(c.serverPath));
    o->set("usbPath", uri(c.usbPath));
    o->set("screenshotPath", uri(c.screenshotPath));
    o->set("dur", clock(c.dur));
    o->set("width", num(c.width));
    o->set("height", num(c.height));
    o->set("aspectRatio", num(c.aspectRatio));
    o->set("overScanMargin", num(c.overScanMargin));
    o->set("screenOrientation", str(c.screenOrientation));
    o->set("speed", num(c.speed));
    o->set("colorSpace", num(c.colorSpace));
    JSON::Ptr di = JSON::Object();
    di->set("hdrMode", num(c.displayInfo.hdrMode));
    di->set("wideGamut", boolean(c.wideGamut));
    di->set("diffuseWhite", num(c.displayInfo.diffuseWhite));
    di->set("minBrightness", num(c.displayInfo.minBrightness));
    di->set("maxBrightness", num(c.displayInfo.maxBrightness));
    di->set("maxFullFrameBrightness", num(c.displayInfo.maxFullFrameBrightness));
    di->set("exposureBoost", num(c.displayInfo.exposureBoost));
    o->set("displayInfo", std::move(di));
    JSON::Ptr tc = JSON::Array();
    for (float f : c.touchCalibration)
        tc->push(num(f));
    o->set("touchCalibration", std::move(tc));
    o->set("safeMode", boolean(c.safeMode));
    o->set("render", render(c.render));
    o->set("overlay", uri(c.overlay));
    o->set("streaming", streaming(c.streaming));
    JSON::Ptr video = JSON::Array();
    for (const auto& d : c.videoCaptureDevices) {
        JSON::Ptr e = JSON::Object();
        e->set("index", num(d.index));
        e->set("name", str(d.name));
        e->set("path", str(d.path));
        e->set("audio", str(d.audio));
        video->push(std::move(e));
    }
    o->set("videoCaptureDevices", std::move(video));
    JSON::Ptr audio = JSON::Array();
    for (const auto& d : c.audioCaptureDevices) {
        JSON::Ptr e = JSON::Object();
        e->set("index", num(d.index));
        e->set("name", str(d.name));
        e->set("id", str(d.id));
        audio->push(std::move(e));
    }
    o->set("audioCaptureDevices", std::move(audio));
    JSON::Ptr loggers = JSON::Array();
    for (const auto& l : c.debugLoggers) {
        JSON::Ptr e = JSON::Object();
        e->set("logger", str(l.logger ? l.logger->getName() : std::string()));
        e->set("level", l.level ? str(qovlog::levelName(*l.level)) : JSON::Null());
        loggers->push(std::move(e));
    }
    o->set("debugLoggers", std::move(loggers));
    std::string out;
    o->stringify(out, 0);
    out += "\n";
    return out;
}
