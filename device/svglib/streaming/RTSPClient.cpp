#include "device/svglib/streaming/RTSPClient.h"

#include "device/svglib/streaming/internal/RTSPLogger.h"
#include "device/svglib/streaming/internal/RTSPModule.h"
#include "utils/QOVModule.h"
#include "utils/StringUtils.h"
#include "utils/URI.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace svg {

namespace {

const RTSPModule* rtspModule()
{
    static const RTSPModule* const s_module = QOVModule::get<RTSPModule>("streaming-rtsp");
    return s_module;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWithNoCase(const std::string& s, size_t at, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return s.size() - std::min(at, s.size()) >= n && lower(s.substr(at, n)) == prefix;
}

} // namespace

struct RTSPClient::Response {
    int status = 0;
    std::string session, contentBase, contentLocation, publicMethods, transport, rtpInfo, range, authenticate, body;
};

int64_t RTSPClient::monotonicUs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

RTSPClient::RTSPClient(int64_t timeoutUs) : m_nTimeoutUs(timeoutUs) {}

RTSPClient::~RTSPClient()
{
    if (m_pConnection)
        rtspModule()->close(m_pConnection);
}

void RTSPClient::interrupt()
{
    std::lock_guard<std::mutex> g(m_connectionLock);
    m_bInterrupted = true;
    if (m_pConnection)
        rtspModule()->interrupt(m_pConnection);
}

void RTSPClient::windDown()
{
    std::lock_guard<std::mutex> g(m_connectionLock);
    m_bWindingDown = true;
    // A request under way when the session is given up went to a server that has not answered
    // it yet: it is not waited for, nor is any later one on this connection.
    if (m_bWaiting && m_pConnection) {
        m_bInterrupted = true;
        rtspModule()->interrupt(m_pConnection);
    }
}

bool RTSPClient::connect(const std::string& url, std::string& error, uint16_t tunnelPort)
{
    const RTSPModule* m = rtspModule();
    if (!m) {
        error = "RTSP sessions are not supported";
        return false;
    }
    // The user information logs in; it never goes into a request line.
    URI parsed = URI::fromString(url);
    const std::string userInfo = parsed.getUserInfo();
    m_bHasUser = !userInfo.empty();
    const size_t colon = userInfo.find(':');
    m_strUser = URI::unescapeURI(userInfo.substr(0, colon));
    m_strPassword = colon == std::string::npos ? std::string() : URI::unescapeURI(userInfo.substr(colon + 1));
    parsed.setUserInfo(std::string());
    const std::string plain = m_bHasUser ? parsed.toString() : url;
    char text[256] = {};
    void* connection = m->create(plain.c_str(), tunnelPort, text, sizeof text);
    {
        // Published before the connect, so that an interrupt reaches the connect itself.
        std::lock_guard<std::mutex> g(m_connectionLock);
        m_pConnection = connection;
        if (m_pConnection && m_bInterrupted)
            m->interrupt(m_pConnection);
    }
    if (m_pConnection && !m->connect(m_pConnection, m_nTimeoutUs, text, sizeof text)) {
        std::lock_guard<std::mutex> g(m_connectionLock);
        m->close(m_pConnection);
        m_pConnection = nullptr;
    }
    if (!m_pConnection) {
        error = std::string("Cannot connect: ") + text; // the URL may hold a password
        return false;
    }
    m_uTunnelPort = tunnelPort;
    const char* peer = m->peerAddress(m_pConnection);
    m_strServerAddress = peer ? peer : "";
    m_strURL = m_strBase = plain;
    return true;
}

bool RTSPClient::send(const char* method, const std::string& url, const std::string& headers, Response& out,
                      std::string& error, int64_t timeoutUs)
{
    void* challenge = nullptr;
    if (sendOnce(method, url, headers, out, error, timeoutUs, &challenge))
        return true;
    if (out.status != 401)
        return false;
    const RTSPModule& m = *rtspModule();
    const char* why = nullptr;
    if (!m_bHasUser)
        why = "the server asks for a user name and password";
    else if (m.authenticate(m_pConnection, challenge, m_strUser.c_str(), m_strPassword.c_str()) == 0)
        why = "the server offers no login scheme the player supports";
    m.freeResponse(challenge);
    if (!why && !sendOnce(method, url, headers, out, error, timeoutUs, nullptr) && out.status == 401)
        why = "the server refused the user name or password";
    if (why)
        error = std::string(method) + " failed: status 401 (" + why + ")";
    return out.status == 200;
}

bool RTSPClient::sendOnce(const char* method, const std::string& url, const std::string& headers, Response& out,
                          std::string& error, int64_t timeoutUs, void** keep)
{
    out = Response();
    if (!m_pConnection) {
        error = std::string(method) + ": not connected";
        return false;
    }
    const RTSPModule& m = *rtspModule();
    std::string all = "CSeq: " + std::to_string(++m_uCSeq) + "\r\nUser-Agent: telvora\r\n";
    if (!m_strSession.empty())
        all += "Session: " + m_strSession + "\r\n";
    all += headers;
    const bool trace = qovlog::isEnabled(rtspLogger(), qovlog::Level::Debug);
    auto onData = [](void* ctx, uint8_t channel, const uint8_t* data, size_t size) {
        auto* self = static_cast<RTSPClient*>(ctx);
        if (self->m_onData)
            self->m_onData(channel, data, size);
    };
    int64_t waitUs = timeoutUs ? timeoutUs : m_nTimeoutUs;
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        if (m_bWindingDown)
            waitUs = std::min(waitUs, kGivenUpAnswerUs);
        m_bWaiting = true;
    }
    void* r = m.request(m_pConnection, method, url.c_str(), all.c_str(), waitUs, onData, this);
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        m_bWaiting = false;
    }
    if (trace) {
        const std::string authorization = m.lastAuthorization(m_pConnection);
        QOVLOG_DEBUG(rtspLogger(), "Sending request: %s",
                     maskCredentials(std::string(method) + " " + url + " RTSP/1.0\r\n" + all +
                                     (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n"))
                         .c_str());
    }
    if (!r) {
        error = std::string(method) + ": no response";
        return false;
    }
    // Every value of a header, joined: a server may send a list as several headers.
    auto get = [&](const char* name) {
        std::string all;
        for (int i = 0; const char* v = m.header(r, name, i); ++i)
            all += (i ? ", " : "") + std::string(v);
        return all;
    };
    out.status = m.status(r);
    out.session = get("Session");
    out.contentBase = get("Content-Base");
    out.contentLocation = get("Content-Location");
    out.publicMethods = get("Public");
    out.transport = get("Transport");
    out.rtpInfo = get("RTP-Info");
    out.range = get("Range");
    out.authenticate = get("WWW-Authenticate");
    size_t size = 0;
    const uint8_t* body = m.body(r, &size);
    if (body && size)
        out.body.assign(reinterpret_cast<const char*>(body), std::min<size_t>(size, RTSPModule::kMaxBodyBytes));
    if (keep && out.status == 401)
        *keep = r;
    else
        m.freeResponse(r);
    if (trace) {
        std::string text = "RTSP/1.0 " + std::to_string(out.status) + "\r\n";
        const std::pair<const char*, const std::string*> fields[] = {
            {"Session", &out.session},   {"Content-Base", &out.contentBase}, {"Public", &out.publicMethods},
            {"Transport", &out.transport}, {"RTP-Info", &out.rtpInfo},       {"Range", &out.range},
            {"WWW-Authenticate", &out.authenticate}};
        for (const auto& [name, value] : fields)
            if (!value->empty())
                text += std::string(name) + ": " + *value + "\r\n";
        QOVLOG_DEBUG(rtspLogger(), "Received a complete %s response: %s%s", method, maskCredentials(text).c_str(),
                     out.body.c_str());
    }
    // Every answered request counts for the server's session timer.
    m_nLastRequestUs = monotonicUs();
    if (out.status != 200) {
        error = std::string(method) + " failed: status " + std::to_string(out.status);
        return false;
    }
    return true;
}

bool RTSPClient::options(std::string& error)
{
    Response r;
    if (!send("OPTIONS", m_strURL, "", r, error))
        return false;
    m_bGetParameter = lower(r.publicMethods).find("get_parameter") != std::string::npos;
    return true;
}

bool RTSPClient::describe(std::string& sdp, std::string& error)
{
    Response r;
    if (!send("DESCRIBE", m_strURL, "Accept: application/sdp\r\n", r, error))
        return false;
    if (r.body.empty()) {
        error = "DESCRIBE: no session description";
        return false;
    }
    m_strBase = !r.contentBase.empty() ? r.contentBase : !r.contentLocation.empty() ? r.contentLocation : m_strURL;
    sdp = r.body;
    return true;
}

std::string RTSPClient::resolveControl(const std::string& base, const std::string& control)
{
    if (control.empty() || control == "*")
        return base;
    if (lower(control.substr(0, 7)) == "rtsp://" || lower(control.substr(0, 8)) == "rtsps://")
        return control;
    if (!base.empty() && base.back() == '/')
        return base + control;
    return base + "/" + control;
}

bool RTSPClient::parseTransport(const std::string& header, SetupResult& out)
{
    out = SetupResult();
    out.transport = header;
    bool any = false;
    size_t p = 0;
    while (p <= header.size()) {
        size_t semi = header.find(';', p);
        if (semi == std::string::npos)
            semi = header.size();
        const std::string item = lower(header.substr(p, semi - p));
        p = semi + 1;
        unsigned a = 0, b = 0;
        const int n = std::sscanf(item.c_str(), "server_port=%u-%u", &a, &b);
        if (n >= 1 && a > 0 && a < 65536) {
            out.serverRTPPort = uint16_t(a);
            out.serverRTCPPort = n == 2 && b < 65536 ? uint16_t(b) : uint16_t(a + 1);
            any = true;
        }
        if (item.compare(0, 7, "source=") == 0)
            out.source = trim(item.substr(7));
        const int m = std::sscanf(item.c_str(), "interleaved=%u-%u", &a, &b);
        if (m >= 1 && a < 256) {
            out.rtpChannel = int(a);
            out.rtcpChannel = m == 2 && b < 256 ? int(b) : int(a + 1);
            any = true;
        }
    }
    return any;
}

bool RTSPClient::setup(const std::string& control, Transport transport, uint16_t port, SetupResult& out,
                       std::string& error)
{
    const std::string t = transport == Transport::UDP
                              ? "RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1)
                              : "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(port) + "-" +
                                    std::to_string(port + 1);
    Response r;
    if (!send("SETUP", resolveControl(m_strBase, control), "Transport: " + t + "\r\n", r, error))
        return false;
    if (!parseTransport(r.transport, out)) {
        error = "SETUP " + control + ": the server's transport is not usable: " + r.transport;
        return false;
    }
    if (transport == Transport::TCP && out.rtpChannel < 0) {
        error = "SETUP " + control + ": the server did not accept interleaved transport";
        return false;
    }
    // "id;timeout=N": the id goes back in every request, the timeout paces the keep-alive.
    std::string id;
    int timeoutS = 0;
    if (parseSession(r.session, id, timeoutS)) {
        m_strSession = id;
        m_nSessionTimeoutS = timeoutS;
    }
    return true;
}

bool RTSPClient::play(std::string& rtpInfo, std::string& error)
{
    Response r;
    if (!send("PLAY", m_strBase, "Range: npt=0.000-\r\n", r, error))
        return false;
    rtpInfo = r.rtpInfo;
    m_dPlayStartS = parseRangeStart(r.range);
    return true;
}

bool RTSPClient::keepAlive(std::string& error)
{
    Response r;
    return send(m_bGetParameter ? "GET_PARAMETER" : "OPTIONS", m_strBase, "", r, error);
}

int64_t RTSPClient::keepAliveDelayUs(int timeoutS)
{
    if (timeoutS <= 0)
        return 58'000'000;
    return (int64_t(std::max(timeoutS, 5)) - 2) * 1'000'000;
}

bool RTSPClient::keepAliveIfDue(int64_t nowUs, std::string& error)
{
    if (nowUs - m_nLastRequestUs < keepAliveDelayUs(m_nSessionTimeoutS))
        return true;
    return keepAlive(error);
}

bool RTSPClient::parseSession(const std::string& header, std::string& id, int& timeoutS)
{
    const size_t semi = header.find(';');
    size_t end = std::min(semi, header.size());
    size_t begin = 0;
    while (begin < end && header[begin] == ' ')
        ++begin;
    while (end > begin && header[end - 1] == ' ')
        --end;
    if (begin == end)
        return false;
    id = header.substr(begin, end - begin);
    timeoutS = 0;
    if (semi != std::string::npos) {
        const size_t at = lower(header).find("timeout=", semi);
        if (at != std::string::npos) {
            const long t = std::strtol(header.c_str() + at + 8, nullptr, 10);
            if (t > 0 && t <= 86400)
                timeoutS = int(t);
        }
    }
    return true;
}

std::vector<RTSPClient::RTPInfo> RTSPClient::parseRTPInfo(const std::string& header)
{
    // Entries are cut at a comma that starts a new "url=": a URL may hold commas itself.
    std::vector<RTPInfo> out;
    size_t p = 0;
    while (p < header.size() && out.size() < 64) {
        size_t next = p;
        for (;;) {
            next = header.find(',', next);
            if (next == std::string::npos)
                break;
            size_t q = next + 1;
            while (q < header.size() && header[q] == ' ')
                ++q;
            if (startsWithNoCase(header, q, "url="))
                break;
            ++next;
        }
        const std::string entry = header.substr(p, next == std::string::npos ? std::string::npos : next - p);
        p = next == std::string::npos ? header.size() : next + 1;
        RTPInfo info;
        size_t f = 0;
        while (f < entry.size()) {
            while (f < entry.size() && (entry[f] == ' ' || entry[f] == ';'))
                ++f;
            // The URL runs to the next field the header defines: it may hold ';' itself.
            if (startsWithNoCase(entry, f, "url=")) {
                size_t end = f + 4;
                for (;;) {
                    end = entry.find(';', end);
                    if (end == std::string::npos || startsWithNoCase(entry, end + 1, "seq=") ||
                        startsWithNoCase(entry, end + 1, "rtptime="))
                        break;
                    ++end;
                }
                info.url = entry.substr(f + 4, end == std::string::npos ? std::string::npos : end - f - 4);
                f = end == std::string::npos ? entry.size() : end;
                continue;
            }
            size_t end = entry.find(';', f);
            if (end == std::string::npos)
                end = entry.size();
            const std::string field = lower(entry.substr(f, end - f));
            f = end;
            char* stop = nullptr;
            if (field.rfind("seq=", 0) == 0) {
                const unsigned long v = std::strtoul(field.c_str() + 4, &stop, 10);
                if (stop != field.c_str() + 4 && v <= 0xFFFF && field[4] != '-')
                    info.hasSeq = true, info.seq = uint16_t(v);
            } else if (field.rfind("rtptime=", 0) == 0) {
                const unsigned long long v = std::strtoull(field.c_str() + 8, &stop, 10);
                if (stop != field.c_str() + 8 && v <= 0xFFFFFFFFull && field[8] != '-')
                    info.hasTime = true, info.rtptime = uint32_t(v);
            }
        }
        if (!info.url.empty() || info.hasSeq || info.hasTime)
            out.push_back(std::move(info));
    }
    return out;
}

double RTSPClient::parseRangeStart(const std::string& header)
{
    const size_t at = lower(header).find("npt=");
    if (at == std::string::npos)
        return 0;
    const char* begin = header.c_str() + at + 4;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // "hh:mm:ss.fff" as well as seconds.
    if (end != begin && *end == ':') {
        unsigned h = 0, m = 0;
        double sec = 0;
        if (std::sscanf(begin, "%u:%u:%lf", &h, &m, &sec) == 3 && m < 60 && sec >= 0 && sec < 60 && h < 1000000)
            return h * 3600.0 + m * 60.0 + sec;
        return 0;
    }
    return end != begin && v >= 0 && v < 1e9 ? v : 0;
}

std::string RTSPClient::maskCredentials(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        lineEnd = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
        std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd;
        size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
            ++lead;
        const bool auth = startsWithNoCase(line, lead, "authorization:") ||
                          startsWithNoCase(line, lead, "proxy-authorization:");
        if (auth) {
            // The scheme stays readable, its credentials do not.
            size_t v = line.find(':', lead) + 1;
            while (v < line.size() && line[v] == ' ')
                ++v;
            // A scheme is a name followed by its credentials; anything else is all credentials.
            size_t w = v;
            while (w < line.size() && (std::isalnum(static_cast<unsigned char>(line[w])) || line[w] == '-'))
                ++w;
            if (w == v || w >= line.size() || line[w] != ' ')
                w = v;
            std::string tail;
            if (!line.empty() && line.back() == '\n')
                tail = line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
            out += line.substr(0, w) + (w > v ? " ***" : "***") + tail;
            continue;
        }
        // user:password@ in every URL authority.
        size_t p = 0;
        for (;;) {
            const size_t scheme = line.find("://", p);
            if (scheme == std::string::npos) {
                out += line.substr(p);
                break;
            }
            const size_t start = scheme + 3;
            size_t end = start;
            while (end < line.size() && !std::strchr("/?# \t\r\n\"'<>;,", line[end]))
                ++end;
            const size_t at = line.rfind('@', end ? end - 1 : 0);
            const size_t colon = line.find(':', start);
            out += line.substr(p, start - p);
            if (at != std::string::npos && at >= start && at < end && colon < at) {
                out += line.substr(start, colon + 1 - start) + "***";
                out += line.substr(at, end - at);
            } else {
                out += line.substr(start, end - start);
            }
            p = end;
        }
    }
    return out;
}

bool RTSPClient::teardown(std::string& error)
{
    if (!m_pConnection)
        return true;
    bool ok = true;
    if (!m_strSession.empty()) {
        Response r;
        ok = send("TEARDOWN", m_strBase, "", r, error, kTeardownTimeoutUs);
    }
    {
        std::lock_guard<std::mutex> g(m_connectionLock);
        rtspModule()->close(m_pConnection);
        m_pConnection = nullptr;
    }
    m_strSession.clear();
    return ok;
}

int64_t RTSPClient::receiveData(int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t& channel)
{
    if (!m_pConnection)
        return -1;
    return rtspModule()->receiveData(m_pConnection, timeoutUs, buffer, capacity, &channel);
}

} // namespace svg
