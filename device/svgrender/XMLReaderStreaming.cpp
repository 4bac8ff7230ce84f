#include "device/svgrender/XMLReaderStreaming.h"

#include "device/svgrender/SVGConfig.h"
#include "device/svgrender/SVGPlayerConfig.h"
#include "device/svglib/smil/ClockValue.h"
#include "utils/StringUtils.h"

#include <libxml/xmlreader.h>

#include <vector>

namespace {

const qovlog::LoggerPtr& logger() { return SVGConfig::ms_pLogger; }

bool validPort(unsigned port) { return port >= 1 && port <= 65535; }

int32_t diffServValue(int value) { return value >= 0 && value <= 63 ? value : -1; }

} // namespace

XMLReaderStreaming::XMLReaderStreaming(SVGPlayerConfig* config, unsigned baseDepth)
    : m_pConfig(config), m_nBaseDepth(baseDepth)
{
}

XMLReaderStreaming::~XMLReaderStreaming() = default;

StreamingConfig::StreamParams XMLReaderStreaming::getStreamParams() const
{
    StreamingConfig::StreamParams p;
    p.audioCodec = audioCodecFromString(attributeValue("audioCodec", ""));
    p.videoCodec = videoCodecFromString(attributeValue("videoCodec", ""));
    if (p.audioCodec != AudioCodecNone) {
        p.audioBand = audioBandFromString(attributeValue("audioBandwidth", ""));
        p.downMix = downMixFromString(attributeValue("downMix", ""));
        if (p.downMix == DownMixSurround && p.audioCodec == AudioCodecOpus)
            p.downMix = DownMixStereo;
        p.audioBitrate = attributeValueAsUnsigned("audioBitrate", 0);
    }
    if (p.videoCodec != VideoCodecNone) {
        p.cropX = attributeValueAsUnsigned("cropX", 0);
        p.cropY = attributeValueAsUnsigned("cropY", 0);
        p.cropWidth = attributeValueAsUnsigned("cropWidth", 0);
        p.cropHeight = attributeValueAsUnsigned("cropHeight", 0);
        p.videoSize = attributeValueAsUnsigned("videoSize", 0);
        p.videoFPS = attributeValueAsUnsigned("videoFPS", 0);
        p.videoBitrate = attributeValueAsUnsigned("videoBitrate", 0);
        std::string profile = attributeValue("videoProfile", "auto");
        p.videoProfile = videoProfileFromString(profile);
        if (p.videoProfile == VideoProfileUnknown) {
            QOVLOG_WARN(logger(), "video profile '%s' unknown, using 'auto' instead", profile.c_str());
            p.videoProfile = VideoProfileAuto;
        }
        std::string interval = attributeValue("keyFrameInterval", "");
        svg::ClockValue v;
        if (!interval.empty() && v.parse(interval, true, false) && v.isResolved())
            p.keyFrameInterval = static_cast<double>(v.ticks.count() / 1000) * 1e-6;
    }
    return p;
}

int XMLReaderStreaming::parseElement()
{
    int type = nodeType();
    if (type != XML_READER_TYPE_ELEMENT && type != XML_READER_TYPE_END_ELEMENT)
        return 1;
    int level = nodeDepth() - static_cast<int>(m_nBaseDepth) + 1;
    if (level < 1 || level > 3)
        return 1;
    if (type == XML_READER_TYPE_END_ELEMENT) {
        elementEnd(level);
        return 1;
    }
    elementStart(level, nodeName());
    // An empty element has no end tag; it ends where it starts, so that an incomplete one is
    // refused at once instead of staying pending for the children of a later element.
    if (isEmptyElement() && level <= 2 && (level == 1 || m_pPendingRole || m_pPendingEndPoint))
        elementEnd(level);
    return 1;
}

void XMLReaderStreaming::elementStart(int level, const std::string& name)
{
    if (level == 1) {
        if (name == "rtsp") {
            m_pPendingRTSP.reset();
            unsigned port = attributeValueAsUnsigned("portNumber", 0);
            if (!validPort(port)) {
                QOVLOG_ERROR(logger(), "RTSP server ignored because port number %u is invalid", port);
                return;
            }
            m_pPendingRTSP = std::make_unique<StreamingConfig::RTSPServer>();
            m_pPendingRTSP->port = port;
            m_pPendingRTSP->address = attributeValue("address", "");
            m_pPendingRTSP->backlog = attributeValueAsUnsigned("backlog", 3);
            m_pPendingRTSP->auth = rtspAuthMethodFromString(attributeValue("auth", ""));
            m_pPendingRTSP->realm = attributeValue("realm", "");
        } else if (name == "webrtc") {
            m_pPendingWebRTC.reset();
            unsigned port = attributeValueAsUnsigned("portNumber", 0);
            if (port > 65535) {
                QOVLOG_ERROR(logger(), "WebRTC server ignored because port number %u is invalid", port);
                return;
            }
            m_pPendingWebRTC = std::make_unique<StreamingConfig::WebRTCServer>();
            m_pPendingWebRTC->port = port;
        } else if (name == "iptv") {
            auto s = std::make_unique<StreamingConfig::IPTVStream>();
            s->name = attributeValue("name", "iptv");
            s->rtpHeaders = attributeValueAsBool("rtpHeaders", false);
            std::string interval = attributeValue("programTableInterval", "");
            svg::ClockValue v;
            if (!interval.empty() && v.parse(interval, true, false) && v.isResolved())
                s->programTableInterval = v.ticks.count() / 1000000;
            s->params = getStreamParams();
            s->srcIP = attributeValue("srcIP", "");
            s->srcPort = attributeValueAsUnsigned("srcPort", 0);
            s->unicastTTL = attributeValueAsUnsigned("unicastTTL", 0);
            s->multicastTTL = attributeValueAsUnsigned("multicastTTL", 0);
            s->diffServ = diffServValue(attributeValueAsInt("diffServ", -1));
            m_pPendingIPTV = std::move(s);
        } else if (name == "rtmp") {
            std::string url = attributeValue("url", "");
            if (url.empty()) {
                QOVLOG_ERROR(logger(), "RTMP server ignored because the target URL is not specified");
                return;
            }
            StreamingConfig::RTMPStream s;
            s.url = url;
            s.params = getStreamParams();
            s.encoder = attributeValue("encoder", "");
            s.flashVersion = attributeValue("flashVersion", "");
            s.user = attributeValue("user", "");
            s.password = attributeValue("password", "");
            s.secureToken = attributeValue("secureToken", "");
            m_pConfig->streaming.rtmp.push_back(std::move(s));
        }
        return;
    }
    if (level == 2) {
        if (name == "destination" && m_pPendingIPTV) {
            std::string ip = attributeValue("ip", "");
            unsigned port = attributeValueAsUnsigned("port", 0);
            if (validPort(port) && !ip.empty())
                m_pPendingIPTV->destinations.push_back({ip, port});
            else
                QOVLOG_ERROR(logger(), "iptv stream '%s' invalid destination '%s:%u' ignored",
                             m_pPendingIPTV->name.c_str(), ip.c_str(), port);
        } else if (name == "role" && m_pPendingRTSP) {
            m_pPendingRole.reset();
            std::string roleName = attributeValue("name", "");
            if (roleName.empty()) {
                QOVLOG_ERROR(logger(), "RTSP role with no name ignored for RTSP server on port %u", m_pPendingRTSP->port);
            } else if (roleName == "anonymous") {
                QOVLOG_ERROR(logger(),
                             "RTSP role name 'anonymous' is reserved and will be ignored for RTSP server on port %u",
                             m_pPendingRTSP->port);
            } else {
                m_pPendingRole = std::make_unique<StreamingConfig::RTSPServer::Role>();
                m_pPendingRole->name = roleName;
            }
        } else if (name == "endPoint" && m_pPendingRTSP) {
            m_pPendingEndPoint.reset();
            std::string path = attributeValue("path", "");
            if (path.empty()) {
                QOVLOG_ERROR(logger(), "RTSP endpoint with no path ignored for RTSP server on port %u",
                             m_pPendingRTSP->port);
                return;
            }
            auto ep = std::make_unique<StreamingConfig::RTSPServer::EndPoint>();
            ep->path = path;
            ep->params = getStreamParams();
            ep->udp = attributeValueAsBool("udp", true);
            ep->multicast = attributeValueAsBool("multicast", true);
            ep->tcp = attributeValueAsBool("tcp", true);
            ep->diffServ = diffServValue(attributeValueAsInt("diffServ", -1));
            std::string roles = attributeValue("roles", "");
            if (!roles.empty()) {
                std::vector<std::string> names;
                split(roles, names, ',', true);
                ep->roles.assign(names.begin(), names.end());
            }
            if (!roles.empty() && m_pPendingRTSP->auth == RTSPAuthNone) {
                QOVLOG_ERROR(logger(),
                             "roles list on RTSP endpoint '%s' is ignored because no authentication method is enabled "
                             "on the RTSP server on port %u",
                             path.c_str(), m_pPendingRTSP->port);
                // A restricted stream on a server that checks nobody would be served to anyone:
                // the end point is refused rather than opened without its roles.
                QOVLOG_ERROR(logger(), "RTSP endpoint '%s' refused on the RTSP server on port %u", path.c_str(),
                             m_pPendingRTSP->port);
                return;
            }
            m_pPendingEndPoint = std::move(ep);
        } else if (name == "endPoint" && m_pPendingWebRTC) {
            std::string path = attributeValue("path", "");
            if (path.empty()) {
                QOVLOG_ERROR(logger(), "WebRTC endpoint with no path ignored for WebRTC server on port %u",
                             m_pPendingWebRTC->port);
                return;
            }
            m_pPendingWebRTC->endPoints.emplace_back();
            auto& ep = m_pPendingWebRTC->endPoints.back();
            ep.path = path;
            ep.authKey = attributeValue("authKey", "");
            ep.params = getStreamParams();
        }
        return;
    }
    // level 3
    if (name == "user" && m_pPendingRole) {
        std::string login = attributeValue("login", "");
        std::string password = attributeValue("password", "");
        if (!login.empty() && !password.empty())
            m_pPendingRole->users.push_back({login, password});
    } else if (name == "range" && m_pPendingEndPoint && m_pPendingRTSP) {
        StreamingConfig::RTSPServer::EndPoint::AddressRange r;
        r.startIP = attributeValue("startIP", "");
        r.endIP = attributeValue("endIP", "");
        r.startPort = attributeValueAsUnsigned("startPort", 0);
        r.endPort = attributeValueAsUnsigned("endPort", 0);
        r.ttl = attributeValueAsUnsigned("ttl", 0);
        if (!r.startIP.empty() && !r.endIP.empty() && validPort(r.startPort) && validPort(r.endPort) &&
            r.startPort % 2 == 0 && r.endPort % 2 == 0 && r.startPort < r.endPort)
            m_pPendingEndPoint->ranges.push_back(r);
        else
            QOVLOG_ERROR(logger(), "invalid address range ignored for RTSP endpoint '%s' on the RTSP server on port %u",
                         m_pPendingEndPoint->path.c_str(), m_pPendingRTSP->port);
    }
}

void XMLReaderStreaming::elementEnd(int level)
{
    if (level == 1) {
        if (m_pPendingIPTV) {
            auto& s = *m_pPendingIPTV;
            if (s.destinations.empty())
                QOVLOG_ERROR(logger(), "IPTV stream '%s' ignored because it has no destination", s.name.c_str());
            else if (s.params.audioCodec == AudioCodecNone && s.params.videoCodec == VideoCodecNone)
                QOVLOG_ERROR(logger(), "IPTV stream '%s' ignored because it has no audio or video stream", s.name.c_str());
            else
                m_pConfig->streaming.iptv.push_back(std::move(s));
            m_pPendingIPTV.reset();
        } else if (m_pPendingRTSP) {
            if (m_pPendingRTSP->endPoints.empty())
                QOVLOG_ERROR(logger(), "RTSP server on port %u ignored because there is no endpoint configured",
                             m_pPendingRTSP->port);
            else
                m_pConfig->streaming.rtsp.push_back(std::move(*m_pPendingRTSP));
            m_pPendingRTSP.reset();
        } else if (m_pPendingWebRTC) {
            if (m_pPendingWebRTC->endPoints.empty())
                QOVLOG_ERROR(logger(), "WebRTC server on port %u ignored because there is no endpoint configured",
                             m_pPendingWebRTC->port);
            else
                m_pConfig->streaming.webrtc.push_back(std::move(*m_pPendingWebRTC));
            m_pPendingWebRTC.reset();
        }
        // Nested state never outlives its server.
        m_pPendingRole.reset();
        m_pPendingEndPoint.reset();
        return;
    }
    if (level == 2) {
        if (m_pPendingRole) {
            if (m_pPendingRole->users.empty())
                QOVLOG_WARN(logger(), "RTSP role '%s'for server on port %u ignored because it has no user",
                            m_pPendingRole->name.c_str(), m_pPendingRTSP ? m_pPendingRTSP->port : 0u);
            else if (m_pPendingRTSP)
                m_pPendingRTSP->roles.push_back(std::move(*m_pPendingRole));
            m_pPendingRole.reset();
        } else if (m_pPendingEndPoint) {
            if (m_pPendingEndPoint->ranges.empty())
                QOVLOG_WARN(logger(), "RTSP endpoint '%s'for server on port %u ignored because is has no address range",
                            m_pPendingEndPoint->path.c_str(), m_pPendingRTSP ? m_pPendingRTSP->port : 0u);
            else if (m_pPendingRTSP)
                m_pPendingRTSP->endPoints.push_back(std::move(*m_pPendingEndPoint));
            m_pPendingEndPoint.reset();
        }
    }
}
