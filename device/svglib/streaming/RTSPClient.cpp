#include "device/svglib/streaming/RTSPClient.h"

#include "device/svglib/streaming/internal/RTSPModule.h"
#include "utils/QOVModule.h"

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

} // namespace

struct RTSPClient::Response {
    int status = 0;
    std::string session, contentBase, contentLocation, publicMethods, transport, rtpInfo, body;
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

bool RTSPClient::connect(const std::string& url, std::string& error)
{
    const RTSPModule* m = rtspModule();
    if (!m) {
        error = "RTSP sessions are not supported";
        return false;
    }
    char text[256] = {};
    m_pConnection = m->connect(url.c_str(), m_nTimeoutUs, text, sizeof text);
    if (!m_pConnection) {
        error = std::string("Cannot connect: ") + text; // the URL may hold a password
        return false;
    }
    m_strURL = m_strBase = url;
    return true;
}

bool RTSPClient::send(const char* method, const std::string& url, const std::string& headers, Response& out,
                      std::string& error, int64_t timeoutUs)
{
    if (!m_pConnection) {
        error = std::string(method) + ": not connected";
        return false;
    }
    const RTSPModule& m = *rtspModule();
    std::string all = "CSeq: " + std::to_string(++m_uCSeq) + "\r\nUser-Agent: telvora\r\n";
    if (!m_strSession.empty())
        all += "Session: " + m_strSession + "\r\n";
    all += headers;
    auto onData = [](void* ctx, uint8_t channel, const uint8_t* data, size_t size) {
        auto* self = static_cast<RTSPClient*>(ctx);
        if (self->m_onData)
            self->m_onData(channel, data, size);
    };
    void* r = m.request(m_pConnection, method, url.c_str(), all.c_str(), timeoutUs ? timeoutUs : m_nTimeoutUs, onData,
                        this);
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
    size_t size = 0;
    const uint8_t* body = m.body(r, &size);
    if (body && size)
        out.body.assign(reinterpret_cast<const char*>(body), size);
    m.freeResponse(r);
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
    if (!r.session.empty()) {
        // "id;timeout=N": the id goes back in every request, the timeout paces the keep-alive.
        const size_t semi = r.session.find(';');
        m_strSession = r.session.substr(0, semi);
        if (semi != std::string::npos) {
            const size_t at = lower(r.session).find("timeout=", semi);
            if (at != std::string::npos) {
                const int s = std::atoi(r.session.c_str() + at + 8);
                if (s > 0)
                    m_nSessionTimeoutS = s;
            }
        }
    }
    return true;
}

bool RTSPClient::play(std::string& rtpInfo, std::string& error)
{
    Response r;
    if (!send("PLAY", m_strBase, "Range: npt=0.000-\r\n", r, error))
        return false;
    rtpInfo = r.rtpInfo;
    return true;
}

bool RTSPClient::keepAlive(std::string& error)
{
    Response r;
    return send(m_bGetParameter ? "GET_PARAMETER" : "OPTIONS", m_strBase, "", r, error);
}

bool RTSPClient::keepAliveIfDue(int64_t nowUs, std::string& error)
{
    if (nowUs - m_nLastRequestUs < int64_t(m_nSessionTimeoutS) * 500'000)
        return true;
    return keepAlive(error);
}

void RTSPClient::teardown()
{
    if (!m_pConnection)
        return;
    if (!m_strSession.empty()) {
        Response r;
        std::string error;
        (void)send("TEARDOWN", m_strBase, "", r, error, kTeardownTimeoutUs);
    }
    rtspModule()->close(m_pConnection);
    m_pConnection = nullptr;
    m_strSession.clear();
}

int64_t RTSPClient::receiveData(int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t& channel)
{
    if (!m_pConnection)
        return -1;
    return rtspModule()->receiveData(m_pConnection, timeoutUs, buffer, capacity, &channel);
}

} // namespace svg
