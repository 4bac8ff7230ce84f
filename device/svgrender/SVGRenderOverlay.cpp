// The information, alert and safe-mode overlays, auxiliary commands and XML escaping.
#include "device/svgrender/SVGRender.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svgrender/SVGDisplay.h"
#include "utils/QOVIPInfo.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

const qovlog::LoggerPtr& renderLogger()
{
    return SVGDisplay::ms_pLoggerRender;
}

constexpr const char* kXMLHead = "<?xml version='1.0' encoding='UTF-8'?>";
constexpr const char* kNotDefined = "[not defined]";
constexpr int64_t kDebounceNs = 1000000000;

bool rotated(svg::ScreenOrientation o)
{
    return o == 1 || o == 3;
}

// The link of the interface is down: SIOCGIFFLAGS answered and IFF_RUNNING is clear. Failures
// are logged and count as up.
bool linkDown(const std::string& name)
{
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        QOVLOG_WARN(renderLogger(), "failed opening socket: %s", strerror(errno));
        return false;
    }
    bool down = false;
    if (fcntl(sock, F_SETFD, FD_CLOEXEC) < 0) {
        QOVLOG_WARN(renderLogger(), "failed to set socket close-on-exec: %s", strerror(errno));
    } else {
        struct ifreq req;
        std::memset(&req, 0, sizeof req);
        std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
        if (ioctl(sock, SIOCGIFFLAGS, &req) < 0)
            QOVLOG_WARN(renderLogger(), "failed to get link status on '%s': %s", name.c_str(), strerror(errno));
        else
            down = (req.ifr_flags & IFF_RUNNING) == 0;
    }
    ::close(sock);
    return down;
}

} // namespace

std::string SVGRender::escapeXML(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

void SVGRender::addAuxCommand(const svg::ClockValue& time, const std::string& name, const std::string& command,
                              const std::vector<std::string>& args)
{
    m_pTopLevel->addAuxCommand(svg::TopLevel::AuxCommandRecord{time, name, command, args});
}

void SVGRender::getActiveIp(std::string& ipv4, std::string& ipv6, std::string& mac, bool& ethernet)
{
    QOVIPInfo info;
    info.init();
    ipv4.clear();
    ipv6.clear();
    mac.clear();
    ethernet = false;
    auto it = QOVSerial::ms_strActiveNetIface == kNotDefined ? info.interfaces.begin()
                                                             : info.interfaces.find(QOVSerial::ms_strActiveNetIface);
    if (it == info.interfaces.end())
        return;
    const QOVIPInfo::IpInterface& i = it->second;
    mac = i.mac;
    for (const auto& a : i.ipv4)
        ipv4 += (ipv4.empty() ? "" : ";") + a.address;
    for (const auto& a : i.ipv6) {
        std::string text = a.address.substr(0, a.address.find('%'));
        ipv6 += (ipv6.empty() ? "[" : ";[") + text + "]";
    }
    ethernet = i.type == QOVIPInfo::TYPE_ETHERNET;
}

SVGRender::InfoPanel SVGRender::collectInfoPanel() const
{
    InfoPanel p;
    if (m_pResourceFactory)
        p.firmware = m_pResourceFactory->firmwareVersion();
    p.serial = QOVSerial::ms_bHasUserSerialNumber ? QOVSerial::ms_strUserSerialNumber : QOVSerial::ms_strSerialNumber;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0)
        p.hostName = host;
    p.screenId = m_config.screenId;
    p.linkUp = !linkDown(QOVSerial::ms_strActiveNetIface);
    getActiveIp(p.ipv4, p.ipv6, p.mac, p.ethernet);
    return p;
}

std::string SVGRender::infoPanelText(const InfoPanel& p)
{
    const bool screen = !p.screenId.empty() && p.screenId != kNotDefined;
    const std::string firmware = escapeXML(p.firmware), mac = escapeXML(p.mac), serial = escapeXML(p.serial),
                      host = escapeXML(p.hostName), id = escapeXML(p.screenId);
    std::string t;
    t += kXMLHead;
    t += "<svg xmlns='http://www.w3.org/2000/svg' dur='30' viewBox='0 0 1280 720' viewport-fill='none'>\n";
    t += "<g transform='translate(32, 384)' text-align='start' font-family='DejaVu Sans' font-size='35' "
         "fill='#bfbfbf'>\n";
    t += "<rect width='1216' height='312' fill='blue' fill-opacity='0.7' stroke='black' stroke-width='5' />\n";
    t += "<textArea height='272' width='540' transform='translate(32, 8)' xml:space='preserve'>Firmware:<tbreak/>";
    if (p.linkUp) {
        t += "IP:<tbreak/>IPv6:<tbreak/>MAC:<tbreak/>Serial:<tbreak/>Hostname:";
        if (screen)
            t += "<tbreak/>Screen ID:";
        t += "</textArea>\n";
    } else {
        if (!p.mac.empty())
            t += "MAC:<tbreak/>";
        t += "Serial:<tbreak/>Hostname:";
        if (screen)
            t += "<tbreak/>Screen ID:";
        t += p.ethernet ? "<tbreak/>Network cable disconnected</textArea>\n" : "<tbreak/>Link down</textArea>\n";
    }
    t += "<textArea height='272' width='1900' transform='translate(224, 8)' xml:space='preserve'>";
    t += firmware + "<tbreak/>";
    if (p.linkUp)
        t += escapeXML(p.ipv4) + "<tbreak/>" + escapeXML(p.ipv6) + "<tbreak/>" + mac + "<tbreak/>";
    else if (!p.mac.empty())
        t += mac + "<tbreak/>";
    t += serial + "<tbreak/>" + host + ".local";
    if (screen)
        t += "<tbreak/>" + id;
    t += "</textArea>\n";
    t += "<rect width='1152' height='8' transform='translate(32, 292)' fill='#bfbfbf'>\n";
    t += "<animate attributeName='width' values='1152;0' begin='0' dur='30' fill='freeze'/></rect>\n";
    t += "<animate attributeName='opacity' values='1;0' begin='29' dur='1' fill='freeze'/>";
    t += "</g>\n</svg>";
    return t;
}

std::string SVGRender::alertOverlayText(const std::string& href, double width, double height)
{
    std::ostringstream o; // default double format: six significant digits, no trailing zeros
    o.imbue(std::locale::classic());
    o << kXMLHead << "\n"
      << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' dur='indefinite' "
         "viewBox='0 0 "
      << width << " " << height << "' viewport-fill='none'>\n"
      << "  <animation begin='0' dur='media' repeatDur='indefinite' x='0' y='0' width='" << width << "' height='"
      << height << "' xlink:href='" << escapeXML(href) << "' />\n"
      << "</svg>\n";
    return o.str();
}

std::string SVGRender::safemodeOverlayText()
{
    std::string t = kXMLHead;
    t += "<svg xmlns='http://www.w3.org/2000/svg' dur='indefinite' viewBox='0 0 1280 720' viewport-fill='none'>\n";
    t += "<g>\n";
    t += "<animateTransform attributeName='transform' type='translate' values='1060,640;800,640' begin='0' "
         "dur='600' repeatDur='indefinite' />";
    t += "<rect width='200' height='60' fill='blue' fill-opacity='0.5' stroke='black' stroke-width='5' />\n";
    t += "<textArea height='60' width='200' text-align='center' display-align='center' font-family='DejaVu Sans' "
         "font-size='30' fill='#bfbfbf' >Safe Mode</textArea>\n";
    t += "</g>\n</svg>";
    return t;
}

bool SVGRender::loadOverlay(svg::Document*& slot, const URI& target, const char* align, bool check)
{
    delete std::exchange(slot, nullptr);
    if (!m_pResourceFactory || !m_pTopLevel)
        return false;
    auto* doc = new svg::Document(m_pTopLevel, nullptr, nullptr);
    slot = doc;
    bool ok = false;
    try {
        std::shared_ptr<ResAc> res =
            m_pResourceFactory->newResAc(target, URI(URI::Origin("qov", "overlay", 0)), -1, ResourceOptions());
        ok = res && (!check || res->get(static_cast<ResAc::GetType>(0))) && doc->open(res, ContentType());
        if (ok) {
            float w = m_fViewportWidth, h = m_fViewportHeight;
            if (rotated(m_eOrientation))
                std::swap(w, h);
            doc->setViewport(w, h, align, "none");
        }
    } catch (...) {
        delete std::exchange(slot, nullptr);
        throw;
    }
    if (!ok)
        delete std::exchange(slot, nullptr);
    return ok;
}

void SVGRender::paintOverlay(svg::Document* doc, const svg::ClockValue& t, svg::PaintCtx* ctx)
{
    doc->renderAt(t, ctx, m_transform, m_transform, 1.0f, svg::vector<svg::Region>(), nullptr, 0.0f,
                  static_cast<svg::SoundAlign>(3));
}

void SVGRender::startOverlay(const svg::UTCClockValue& time)
{
    const int64_t now = time.count();
    if (m_tInfoOverlayStart <= 0 || (now > 0 && m_tInfoOverlayStart < now - kDebounceNs))
        m_tInfoOverlayStart = now;
    else if (m_pInfoOverlay)
        return;
    try {
        if (m_config.info != "default") {
            loadOverlay(m_pInfoOverlay, URI::fromString(m_config.info, false), "xMidYMax", true);
            return;
        }
        const std::string text = infoPanelText(collectInfoPanel());
        loadOverlay(m_pInfoOverlay, URI::fromData(text, "image/svg+xml"), "xMidYMax", true);
    } catch (const std::exception& e) {
        // A document that cannot be fetched or opened shows nothing; the next press tries again.
        QOVLOG_DEBUG(renderLogger(), "information overlay not shown: %s", e.what());
    }
}

void SVGRender::renderOverlay(const svg::UTCClockValue& time, svg::PaintCtx* ctx)
{
    if (!m_pInfoOverlay)
        return;
    const int64_t now = time.count();
    const int64_t elapsed = now > 0 && m_tInfoOverlayStart > 0 ? now - m_tInfoOverlayStart : 0;
    paintOverlay(m_pInfoOverlay, svg::ClockValue(svg::ticks(elapsed)), ctx);
    svg::ClockValue dur = m_pInfoOverlay->documentDurationKnown()
                              ? m_pInfoOverlay->documentDuration()
                              : svg::ClockValue(svg::ClockValue::Unresolved, svg::ticks(0));
    bool ended;
    if (now > 0)
        ended = now < m_tInfoOverlayStart || (dur.isResolved() && elapsed > dur.ticks.count());
    else
        ended = dur.isResolved() && dur.ticks.count() < 0;
    if (ended)
        delete std::exchange(m_pInfoOverlay, nullptr);
}

void SVGRender::startAlertOverlay(svg::UTCClockValue time, const URI& alert)
{
    m_tAlertOverlayStart = time.count();
    double w = m_fViewportWidth, h = m_fViewportHeight;
    if (rotated(m_eOrientation))
        std::swap(w, h);
    const std::string user = alert.toUserString(false);
    try {
        const std::string text = alertOverlayText(alert.toString(false), w, h);
        if (loadOverlay(m_pAlertOverlay, URI::fromData(text, "image/svg+xml"), "xMidYMid", true))
            QOVLOG_INFO(renderLogger(), "Start alert overlay '%s' with viewport %gx%g", user.c_str(), w, h);
        else
            QOVLOG_ERROR(renderLogger(), "Could not start alert overlay '%s': open failed", user.c_str());
    } catch (const std::exception& e) {
        QOVLOG_ERROR(renderLogger(), "Could not start alert overlay '%s': %s", user.c_str(), e.what());
        delete std::exchange(m_pAlertOverlay, nullptr);
    }
}

void SVGRender::stopAlertOverlay()
{
    delete std::exchange(m_pAlertOverlay, nullptr);
}

void SVGRender::renderAlertOverlay(const svg::UTCClockValue& time, svg::PaintCtx* ctx)
{
    if (!m_pAlertOverlay)
        return;
    const int64_t now = time.count();
    const int64_t elapsed = now > 0 && m_tAlertOverlayStart > 0 ? now - m_tAlertOverlayStart : 0;
    paintOverlay(m_pAlertOverlay, svg::ClockValue(svg::ticks(elapsed)), ctx);
}

void SVGRender::startSafemodeOverlay()
{
    if (m_pSafemodeOverlay)
        return;
    try {
        loadOverlay(m_pSafemodeOverlay, URI::fromData(safemodeOverlayText(), "image/svg+xml"), "xMidYMax", false);
    } catch (const std::exception&) {
        // Dropped without a line; a later call tries again.
    }
}

void SVGRender::renderSafemodeOverlay(const svg::ClockValue& time, svg::PaintCtx* ctx)
{
    if (m_pSafemodeOverlay)
        paintOverlay(m_pSafemodeOverlay, time, ctx);
}
