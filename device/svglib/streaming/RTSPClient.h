// svg::RTSPClient: one RTSP session of a live source: OPTIONS, DESCRIBE, SETUP of each media
// (RTP over UDP to our ports, or interleaved in the RTSP connection), PLAY, keep-alive within the
// session's timeout (GET_PARAMETER when the server lists it, OPTIONS otherwise) and TEARDOWN.
// The URL's user information logs in: a 401 is answered once per request, by Digest when the
// server offers it, else Basic; requests carry the URL without it, and the debug trace of the
// exchange shows neither the password nor the Authorization header's credentials. RTSP may go
// tunnelled over HTTP (then media can only go interleaved).
// One thread uses it; every request waits at most the client's timeout for its response.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace svg {

class RTSPClient {
public:
    enum class Transport { UDP, TCP };
    struct SetupResult {
        std::string transport; // the server's Transport header
        std::string source;    // its "source=": the media's sender when not the server
        uint16_t serverRTPPort = 0, serverRTCPPort = 0; // UDP
        int rtpChannel = -1, rtcpChannel = -1;           // TCP
    };
    // An interleaved data message (channel, bytes) received while waiting for a response.
    using DataHandler = std::function<void(uint8_t, const uint8_t*, size_t)>;

    static constexpr int64_t kTeardownTimeoutUs = 10'000'000;
    // The longest wait for an answer once the session is given up (windDown): a camera's
    // TEARDOWN answer comes in milliseconds; one that takes longer holds no stop for it.
    static constexpr int64_t kGivenUpAnswerUs = 300'000;

    explicit RTSPClient(int64_t timeoutUs = 10'000'000);
    ~RTSPClient();
    RTSPClient(const RTSPClient&) = delete;
    RTSPClient& operator=(const RTSPClient&) = delete;

    // The play point of one stream in the PLAY answer's RTP-Info header.
    struct RTPInfo {
        std::string url;
        bool hasSeq = false, hasTime = false;
        uint16_t seq = 0;      // of the first packet from the play point on
        uint32_t rtptime = 0;  // the RTP time of the play point
    };

    // `url` may hold user information; with `tunnelPort` not 0 RTSP goes tunnelled over HTTP to
    // that port of the URL's host.
    bool connect(const std::string& url, std::string& error, uint16_t tunnelPort = 0);
    // Any thread: the connect or request waiting for its answer and every later one fail at
    // once, so that a server that never answers holds no one who gives the session up. For good.
    void interrupt();
    // Any thread: the session is given up, but its server is still to be told (TEARDOWN): a
    // request waiting for its answer now fails at once (as interrupt), and every later one waits
    // at most kGivenUpAnswerUs for its answer.
    void windDown();
    bool options(std::string& error);
    // The session description; the base of relative control URLs is its Content-Base (or
    // Content-Location, or the request URL).
    bool describe(std::string& sdp, std::string& error);
    // `control` is the media's "control" attribute (absolute, relative or "*"); `port` the client
    // RTP port (UDP, RTCP on port + 1) or the first channel (TCP, RTCP on channel + 1).
    bool setup(const std::string& control, Transport transport, uint16_t port, SetupResult& out, std::string& error);
    // Starts the session; `rtpInfo` gets the server's RTP-Info header, playStartS() the start
    // of its Range.
    bool play(std::string& rtpInfo, std::string& error);
    // Sends the keep-alive once keepAliveDelayUs has passed since the last answered request;
    // `nowUs` on monotonicUs()'s clock.
    bool keepAliveIfDue(int64_t nowUs, std::string& error);
    // The keep-alive period for a session timeout of `timeoutS` (0: none announced): 58 s
    // without one, else two seconds before it, and never below 3 s.
    static int64_t keepAliveDelayUs(int timeoutS);
    static int64_t monotonicUs();
    bool keepAlive(std::string& error);
    // Ends the session, waiting at most kTeardownTimeoutUs for the answer; closes the connection.
    // False with `error` when a session's TEARDOWN got no positive answer.
    bool teardown(std::string& error);
    void teardown()
    {
        std::string error;
        (void)teardown(error);
    }
    // One interleaved data message within `timeoutUs`: its size, 0 when none, -1 when closed.
    int64_t receiveData(int64_t timeoutUs, uint8_t* buffer, size_t capacity, uint8_t& channel);

    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    const std::string& session() const { return m_strSession; }
    // The Session header's timeout, 0 when it announced none.
    int sessionTimeoutS() const { return m_nSessionTimeoutS; }
    // The base of the control URLs (no user information).
    const std::string& base() const { return m_strBase; }
    double playStartS() const { return m_dPlayStartS; }
    bool tunnelled() const { return m_uTunnelPort != 0; }
    bool serverHasGetParameter() const { return m_bGetParameter; }
    // The address of the server the connection reached (numeric), empty when not known.
    const std::string& serverAddress() const { return m_strServerAddress; }
    uint32_t requestsSent() const { return m_uCSeq; }
    // An absolute URL for `control` against `base`.
    static std::string resolveControl(const std::string& base, const std::string& control);
    // The fields of a Transport header the client reads.
    static bool parseTransport(const std::string& header, SetupResult& out);
    // The entries of an RTP-Info header, in order.
    static std::vector<RTPInfo> parseRTPInfo(const std::string& header);
    // The start of a Range header's "npt=" in seconds; 0 for "now", none or an unreadable one.
    static double parseRangeStart(const std::string& header);
    // The session id and timeout (0 when none) of a Session header; false without an id.
    static bool parseSession(const std::string& header, std::string& id, int& timeoutS);
    // `text` with every password of a URL's user information shown as "***" (URI::toUserString's
    // form) and the credentials of every Authorization line as "***".
    static std::string maskCredentials(const std::string& text);
private:
    struct Response;
    bool send(const char* method, const std::string& url, const std::string& headers, Response& out,
              std::string& error, int64_t timeoutUs = 0);
    bool sendOnce(const char* method, const std::string& url, const std::string& headers, Response& out,
                  std::string& error, int64_t timeoutUs, void** keep);

    // guards m_pConnection against interrupt (its thread reads it freely), m_bWindingDown and
    // m_bWaiting
    std::mutex m_connectionLock;
    std::atomic<bool> m_bInterrupted{false};
    bool m_bWindingDown = false;
    bool m_bWaiting = false; // a request waits for its answer
    int64_t m_nTimeoutUs;
    void* m_pConnection = nullptr;
    std::string m_strURL, m_strBase, m_strSession;
    std::string m_strServerAddress;
    std::string m_strUser, m_strPassword; // from the URL's user information
    bool m_bHasUser = false;
    uint16_t m_uTunnelPort = 0;
    double m_dPlayStartS = 0;
    int m_nSessionTimeoutS = 0;
    uint32_t m_uCSeq = 0;
    bool m_bGetParameter = false;
    int64_t m_nLastRequestUs = 0;
    DataHandler m_onData;
};

} // namespace svg
