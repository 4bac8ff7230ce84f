// SharedVar::Server: the hub of the shared-variable service, one per renderer. It keeps the
// record of every watched variable, hands each new value or event to the subscribed clients,
// forwards changes of remote variables to the link of their server, keeps the current values of
// local variables in a Store, and is the thread "SharedVarServer" that serves the TCP face, the
// CoAP face and every remote link from one poll loop.
//
// Use (the renderer):
//   SharedVar::Server server;                 // default Config, no Store, no credentials
//   server.setCredentials(&resourceFactory);  // PSK keys of QOVCoAP links; may stay unset
//   SharedVar::Server::Config c = server.config();
//   c.tcpEnabled = remoteClientsEnabled && sharedVarPort > 0;  c.tcpPort = sharedVarPort;
//   c.coapDtlsEnabled = c.coapTlsEnabled = remoteClientsEnabled && !sharedVarPSK.empty();
//   c.pskKey = sharedVarPSK;                  // hexadecimal text
//   c.defaultServer = sharedVarDefaultServer;
//   server.start(c);                          // throws QOVError; faces that cannot bind stay off
//   ...
//   server.stop(); server.start(changed);     // applies a changed configuration
// Documents reach it through svg::TopLevel (setSharedVariables, the Store seam); other code makes
// clients with newClient. Every operation takes the server mutex, so any thread may call any
// of them, update included, also from inside a client's or link's callback on the loop thread.
// Faults are dropped, not reported: a refused update (older timestamp, remote links off, no
// link) simply does not happen. Only start throws.
#pragma once

#include "device/resac/credentials/Credentials.h"
#include "device/sharedvar/SharedVarStore.h"
#include "device/sharedvar/SharedVarURI.h"
#include "utils/APRPool.h"
#include "utils/QOVMutex.h"
#include "utils/QOVThread.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class CredentialsStore;
class ResourceFactory;
class URI;

namespace SharedVar {

class Bridge;
class Client;
class CoAPCtx;
class NotifySocket;
class TCPClient;
class TCPServer;

class Server : public QOVThread {
public:
    // Copied in and out whole. The defaults are what a new server holds.
    struct Config {
        bool tcpEnabled = false;      // TCP text-protocol face (unauthenticated: LAN only)
        bool coapUdpEnabled = false;  // CoAP over UDP face
        bool coapDtlsEnabled = true;  // CoAP over DTLS; needs coapsPort > 0 and a pskKey
        bool coapTcpEnabled = false;  // CoAP over TCP face
        bool coapTlsEnabled = true;   // CoAP over TLS; needs coapsPort > 0 and a pskKey
        int tcpPort = 1234;           // TCP face; also the port of TCP links without one
        int coapPort = 5683;          // plain CoAP faces (UDP, TCP)
        int coapsPort = 5684;         // secure CoAP faces; also the port of QOVCoAP links
        bool remoteLinksEnabled = true; // remote variables at all; also makes defaultServer count
        bool tcpLinksEnabled = true;  // a name "@" server may use the TCP text protocol
        std::string pskKey;           // key of the secure faces, hexadecimal; never logged
        std::string pskIdentity;      // identity hint of the secure faces
        std::string defaultServer;    // server of bare names
        // Tools and tests: an enabled face whose port is 0 listens on a port the system picks
        // (read back with boundPorts); without it a port of 0 leaves the face off.
        bool systemPorts = false;
    };

    // The ports the faces listen on after start; 0 for a face that is off.
    struct Ports {
        int tcp = 0;
        int coapUdp = 0;
        int coapDtls = 0;
        int coapTcp = 0;
        int coapTls = 0;
    };

    // The record of one watched variable.
    struct Subscription {
        std::set<Client*> clients;
        int64_t timestamp = -1; // of the last value; -1: none yet
        std::string value;
    };

    Server();
    // Stops the loop, then deletes the TCP clients, the CoAP face, the links and the records.
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // --- Start and stop (SharedVarServerLoop.cpp) ---

    // Takes the configuration, opens the faces it enables and starts the loop thread. A face that
    // cannot bind is logged and stays off. Throws QOVError 50 unless stopped (never started, or
    // stopped since), and the APR error of the loop's wake-up socket (after close()).
    void start(const Config& config);
    // Ends the loop (also one that ended by itself after a poll failure) and closes the faces and
    // links; connected TCP peers stay and are served again after the next start.
    void stop();
    // Closes the wake-up socket, the TCP face, every link and the CoAP face.
    void close();
    // Wakes the loop once: the prodded flag makes repeated prods cost one byte per pass.
    void prod();
    Ports boundPorts() const;
    // Whether the loop thread has been started and not joined yet.
    bool loopStarted();

    // --- Configuration and names (SharedVarServer.cpp) ---

    Config config() const;
    bool isNetworkEnabled() const;
    // The default server when remote links are on, else "".
    std::string getDefaultServer() const;
    // What a user, script or peer wrote, as a variable: "name", "name@server", "coap://h/p".
    URI splitName(const std::string& text) const;
    // TCP or QOVCoAP for a name "@" server reference.
    Protocol getRemoteProtocolFor(const std::string& server) const;

    // Not owned; null for none. The credentials of QOVCoAP and coaps links: the factory's store,
    // or (tools) a store of their own.
    void setCredentials(ResourceFactory* factory);
    void setCredentials(CredentialsStore* store);
    Credentials::Ptr getCredentials(Credentials::Type type, const ::URI& uri) const;
    // Not owned; null clears. Merges the records of local variables with the Store.
    void setStore(Store* store);

    // A new client bound to this server; the caller owns it.
    Client* newClient();

    // --- Values (SharedVarServer.cpp) ---

    // A change from client (or link); either may be null. fromStore: the value comes from the
    // Store (no timestamp test, not written back).
    void update(Client* client, Bridge* link, UpdateType type, int64_t ts, const URI& uri, const std::string& value,
                bool fromStore);
    void compareUpdate(Client* client, Bridge* link, int64_t ts, const URI& uri, const std::string& expected,
                       const std::string& value);
    void updateMe(Client* client, const URI& uri);
    void subscribe(Client* client, const URI& uri);
    void unsubscribe(Client* client, const URI& uri);
    // The current value of a local variable (from the record, else the Store).
    bool getCurrent(const std::string& name, std::string& value, int64_t& ts);

    // --- Links (SharedVarServer.cpp) ---

    Bridge* getBridge(Protocol protocol, const std::string& server, bool create);
    std::unique_ptr<Bridge> newBridge(Protocol protocol, const std::string& server);

    // The server mutex (recursive), for code outside the server that changes the Store: take it
    // before the Store's lock and report the change with update(..., fromStore = true).
    QOVMutex& mutex() const { return m_oMutex; }

    // --- For the faces and the loop (loop thread, server mutex held) ---

    void addTCPClient(std::unique_ptr<TCPClient> client);
    size_t tcpClientCount() const;
    CoAPCtx* coapCtx() const { return m_pCoAP.get(); }
    apr_pool_t* pool() const { return m_oPool; }
    // A false push or link operation: prod once.
    void prodIfFalse(bool pushed)
    {
        if (!pushed)
            prod();
    }

protected:
    void run() override; // SharedVarServerLoop.cpp

private:
    using LinkKey = std::pair<Protocol, std::string>;

    Protocol remoteProtocolLocked(const std::string& server) const;
    bool pushTo(Client* client, UpdateType type, int64_t ts, const URI& uri, const std::string& value);
    bool coapFaceUsable() const;
    int facePort(int port) const;

    mutable QOVMutex m_oMutex; // the server mutex: guards every member below
    APRPool m_oPool;           // "SharedVarServer": parent of every socket and pool of the loop
    Config m_oConfig;
    Store* m_pStore = nullptr;
    CredentialsStore* m_pCredentials = nullptr;
    std::map<URI, Subscription> m_mapSubscriptions;
    std::list<std::unique_ptr<TCPClient>> m_listTCPClients;
    std::map<LinkKey, std::unique_ptr<Bridge>> m_mapLinks;
    std::unique_ptr<TCPServer> m_pTCPServer;
    std::unique_ptr<CoAPCtx> m_pCoAP;
    std::unique_ptr<NotifySocket> m_pNotify;
    bool m_bProdded = false;
    Ports m_oPorts;
};

} // namespace SharedVar
