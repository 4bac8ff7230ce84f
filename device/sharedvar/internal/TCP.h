// The TCP face: the listening socket (TCPServer) and one TCPClient per connected peer, which
// speaks the text protocol (SharedVarCommand.h) or answers one HTTP setter request. Loop thread
// with the server mutex held, except TCPClient::push (any thread, server mutex held).
#pragma once

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/internal/Socket.h"

#include <cstdint>
#include <string>

namespace SharedVar {

class TCPServer : public Socket {
public:
    ~TCPServer() override;
    // A dual-stack listener on the wildcard address in a pool of its own under parent (port 0:
    // one the system picks). Logs at info level and returns the APR status on failure; the face
    // then stays closed.
    apr_status_t bind(int port, apr_pool_t* parent);
    void close() override;
    // The port it listens on; 0 when closed.
    int port() const { return m_iPort; }

    void poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs) override;
    // Accepts one peer (at most Limits::kMaxTCPClients at once; more are closed at once).
    void pollIn(Server& server, const svg::UTCClockValue& now) override;

private:
    std::unique_ptr<APRPool> m_pPool;
    int m_iPort = 0;
};

class TCPClient : public Client, public Socket {
public:
    explicit TCPClient(Server* server);
    ~TCPClient() override;

    // Accepts a pending connection of listener into the client's pool; false when none.
    bool accept(apr_socket_t* listener);

    bool push(UpdateType type, int64_t ts, const URI& uri, const std::string& value) override;

    void poll(int16_t& events, const svg::UTCClockValue& now, int64_t& timeoutUs) override;
    void pollOut(Server& server, const svg::UTCClockValue& now) override;
    void pollIn(Server& server, const svg::UTCClockValue& now) override;

    // Set when the connection failed or must end; the loop deletes the client at its next pass.
    bool closed() const { return m_bClosed; }
    const std::string& peer() const { return m_strPeer; }

private:
    apr_status_t send();
    void failSend(apr_status_t status);
    // Acts on one command line; false when it is none.
    bool execute(const std::string& line, int64_t nowUs);
    // An HTTP setter request in the input buffer: answered when complete (or when its headers
    // take too long); true when it was answered.
    bool answerHTTP(const svg::UTCClockValue& now, bool timedOut);

    bool m_bClosed = false;
    std::string m_strOut;
    size_t m_nOutOffset = 0;
    std::string m_strIn;
    std::string m_strPeer;
    bool m_bHTTP = false;      // the peer sent an HTTP request: no protocol lines any more
    int64_t m_iHTTPDeadline = 0; // ns; when the header lines must have ended
    uint64_t m_uRefusedSubscriptions = 0;
};

} // namespace SharedVar
