// SharedVar::Server: start, stop, close and the poll loop of the thread "SharedVarServer".
#include "device/sharedvar/SharedVarServer.h"

#include "device/sharedvar/SharedVarLimits.h"
#include "device/sharedvar/internal/Bridge.h"
#include "device/sharedvar/internal/CoAPCtx.h"
#include "device/sharedvar/internal/Log.h"
#include "device/sharedvar/internal/Socket.h"
#include "device/sharedvar/internal/TCP.h"
#include "utils/QOVError.h"

#include <mutex>

namespace SharedVar {

void Server::start(const Config& config)
{
    {
        std::lock_guard<std::mutex> state(m_mutex);
        if (m_eState != Idle)
            throw QOVError(QOVError::INPUT_BAD_STATE);
    }
    std::lock_guard<QOVMutex> hold(m_oMutex);
    m_oConfig = config;
    m_oPorts = Ports();
    if (!isNetworkEnabled())
        return;
    try {
        const Config& c = m_oConfig;
        if (c.tcpEnabled && facePort(c.tcpPort) >= 0) {
            if (!m_pTCPServer)
                m_pTCPServer = std::make_unique<TCPServer>();
            if (m_pTCPServer->bind(c.tcpPort, m_oPool) == APR_SUCCESS) {
                m_oPorts.tcp = m_pTCPServer->port();
                // The text protocol has no authentication: any host that reaches the port reads
                // and writes the local variables.
                QOVLOG_WARN(log(),
                            "Shared variables: the unauthenticated TCP face listens on port %d on every interface; "
                            "use QOVCoAP links (TLS with a pre-shared key) between players where the network is "
                            "not trusted",
                            m_oPorts.tcp);
            }
        }
        if (coapFaceUsable() || c.remoteLinksEnabled) {
            if (m_pCoAP->init()) {
                bool secure = !c.pskKey.empty() && facePort(c.coapsPort) >= 0;
                int plain = c.coapPort < 0 ? 0 : c.coapPort;
                int udp = c.coapUdpEnabled && facePort(c.coapPort) >= 0 ? plain : -1;
                int dtls = c.coapDtlsEnabled && secure ? c.coapsPort : -1;
                int tcp = c.coapTcpEnabled && facePort(c.coapPort) >= 0 ? plain : -1;
                int tls = c.coapTlsEnabled && secure ? c.coapsPort : -1;
                m_pCoAP->bind(udp, dtls, tcp, tls, c.pskIdentity, c.pskKey);
                CoAPCtx::Ports p = m_pCoAP->boundPorts();
                m_oPorts.coapUdp = p.udp;
                m_oPorts.coapDtls = p.dtls;
                m_oPorts.coapTcp = p.tcp;
                m_oPorts.coapTls = p.tls;
            }
        }
        if (!m_pNotify)
            m_pNotify = std::make_unique<NotifySocket>();
        apr_status_t st = m_pNotify->connect(m_oPool);
        if (st != APR_SUCCESS)
            throw QOVError::convertAPRError(st, "Connect self notify socket");
        m_bProdded = false;
        QOVThread::start();
    } catch (...) {
        close();
        throw;
    }
}

void Server::stop()
{
    if (isNetworkEnabled()) {
        bool joinable = false;
        {
            std::lock_guard<std::mutex> state(m_mutex);
            if (m_eState == Idle)
                return;
            // A loop that ended by itself (after a poll failure) is joined too, so the server
            // can be started again.
            joinable = true;
        }
        if (joinable) {
            try {
                stopNoWait();
                {
                    std::lock_guard<QOVMutex> hold(m_oMutex);
                    if (m_pNotify)
                        m_pNotify->prod();
                }
                join();
            } catch (...) {
            }
        }
    }
    close();
}

void Server::close()
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (m_pNotify)
        m_pNotify->close();
    if (m_pTCPServer)
        m_pTCPServer->close();
    m_mapLinks.clear();
    if (m_pCoAP)
        m_pCoAP->close();
    m_oPorts = Ports();
}

void Server::prod()
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    if (m_bProdded)
        return;
    if (m_pNotify)
        m_pNotify->prod();
    m_bProdded = true;
}

bool Server::loopStarted()
{
    std::lock_guard<std::mutex> state(m_mutex);
    return m_eState != Idle;
}

Server::Ports Server::boundPorts() const
{
    std::lock_guard<QOVMutex> hold(m_oMutex);
    return m_oPorts;
}

void Server::run()
{
    svg::UTCClockValue now = svg::UTCClockValue::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> state(m_mutex);
            if (m_eState != Running)
                return;
        }
        PollSet set(m_oPool);
        int64_t t = -1;
        {
            std::lock_guard<QOVMutex> hold(m_oMutex);
            if (m_pNotify)
                set.add(t, *m_pNotify, now);
            if (m_pTCPServer)
                set.add(t, *m_pTCPServer, now);
            for (auto it = m_listTCPClients.begin(); it != m_listTCPClients.end();) {
                if ((*it)->closed())
                    it = m_listTCPClients.erase(it);
                else
                    ++it;
            }
            for (auto& client : m_listTCPClients)
                set.add(t, static_cast<Socket&>(*client), now);
            for (auto it = m_mapLinks.begin(); it != m_mapLinks.end();) {
                if (it->second->subscribed().empty())
                    it = m_mapLinks.erase(it);
                else
                    ++it;
            }
            for (auto& [key, link] : m_mapLinks)
                if (key.first == TCP)
                    set.add(t, static_cast<Socket&>(static_cast<TCPBridge&>(*link)), now);
            if (m_pCoAP)
                set.add(t, *m_pCoAP, now);
            m_bProdded = false;
        }
        apr_status_t st = set.poll(t);
        if (st != APR_SUCCESS && !APR_STATUS_IS_TIMEUP(st)) {
            char buf[256];
            QOVLOG_ERROR(log(), "Shared variable server loop ends: poll failed: %s", apr_strerror(st, buf, sizeof buf));
            return;
        }
        now = svg::UTCClockValue::now();
        std::lock_guard<QOVMutex> hold(m_oMutex);
        set.dispatch(*this, now);
    }
}

} // namespace SharedVar
