// svg::RTSPClient: one RTSP session of a live source: OPTIONS, DESCRIBE, SETUP of each media
// (RTP over UDP to our ports, or interleaved in the RTSP connection), PLAY, keep-alive within the
// session's timeout (GET_PARAMETER when the server lists it, OPTIONS otherwise) and TEARDOWN.
// One thread uses it; every request waits at most the client's timeout for its response.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace svg {

class RTSPClient {
public:
    enum class Transport { UDP, TCP };
    struct SetupResult {
        std::string transport; // the server's Transport header
        uint16_t serverRTPPort = 0, serverRTCPPort = 0; // UDP
        int rtpChannel = -1, rtcpChannel = -1;           // TCP
    };
    // An interleaved data message (channel, bytes) received while waiting for a response.
    using DataHandler = std::function<void(uint8_t, const uint8_t*, size_t)>;

    static constexpr int64_t kTeardownTimeoutUs = 10'000'000;

    explicit RTSPClient(int64_t timeoutUs = 10'000'000);
    ~RTSPClient();
    RTSPClient(const RTSPClient&) = delete;
    RTSPClient& operator=(const RTSPClient&) = delete;

    bool connect(const std::string& url, std::string& error);
    bool options(std::string& error);
    // The session description; the base of relative control URLs is its Content-Base (or
    // Content-Location, or the request URL).
    bool describe(std::string& sdp, std::string& error);
    // `control` is the media's "control" attribute (absolute, relative or "*"); `port` the client
    // RTP port (UDP, RTCP on port + 1) or the first channel (TCP, RTCP on channel + 1).
    bool setup(const std::string& control, Transport transport, uint16_t port, SetupResult& out, std::string& error);
    // Starts the session; `rtpInfo` gets the server's RTP-Info header.
    bool play(std::string& rtpInfo, std::string& error);
    // Sends the keep-alive when half the session timeout has passed since the last answered
    // request; `nowUs` on monotonicUs()'s clock.
    bool keepAliveIfDue(int64_t nowUs, std::string& error);
    static int64_t monotonicUs();
    bool keepAlive(std::string& error);
    // Ends the session, waiting at most kTeardownTimeoutUs for the answer; closes the connection.
    void teardown();
    // One interleaved data message within `timeoutUs`: its size, 0 when none, -1 when closed.
    int64_t receiveData(int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t& channel);

    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    const std::string& session() const { return m_strSession; }
    int sessionTimeoutS() const { return m_nSessionTimeoutS; }
    bool serverHasGetParameter() const { return m_bGetParameter; }
    uint32_t requestsSent() const { return m_uCSeq; }
    // An absolute URL for `control` against `base`.
    static std::string resolveControl(const std::string& base, const std::string& control);
    // The fields of a Transport header the client reads.
    static bool parseTransport(const std::string& header, SetupResult& out);

private:
    struct Response;
    bool send(const char* method, const std::string& url, const std::string& headers, Response& out,
              std::string& error, int64_t timeoutUs = 0);

    int64_t m_nTimeoutUs;
    void* m_pConnection = nullptr;
    std::string m_strURL, m_strBase, m_strSession;
    int m_nSessionTimeoutS = 60;
    uint32_t m_uCSeq = 0;
    bool m_bGetParameter = false;
    int64_t m_nLastRequestUs = 0;
    DataHandler m_onData;
};

} // namespace svg
