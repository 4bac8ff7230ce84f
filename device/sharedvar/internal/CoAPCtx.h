// SharedVar::CoAPCtx: the CoAP face of the shared-variable server and the host of its CoAP links.
// It owns the server's one CoAP library context: listening endpoints over UDP, DTLS, TCP and TLS
// (the secure ones with a pre-shared key), the observable resources /webstorage (the local
// variables by name) and /uievents (user-interface event lines both ways), and the client
// sessions of the links. It is itself a client of the server: it subscribes what CoAP peers
// observe and turns each change into notifications. Every call into the library and every use of
// its maps happens with the server mutex held: the loop thread polls it, push runs on whatever
// thread changes a variable. The library's types stay out of this header.
#pragma once

#include "device/sharedvar/SharedVarClient.h"
#include "device/sharedvar/internal/Socket.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct coap_context_t;
struct coap_resource_t;
struct coap_session_t;
struct coap_pdu_t;
struct coap_string_t;

namespace SharedVar {

class CoAPBridge;

class CoAPCtx : public OSSocketSet, public Client {
public:
    struct Ports {
        int udp = 0;
        int dtls = 0;
        int tcp = 0;
        int tls = 0;
    };

    explicit CoAPCtx(Server* server);
    ~CoAPCtx() override;

    // Makes the library context (freeing any previous one); false when the library refuses.
    bool init();
    // Opens the endpoints whose port is 0 or more (0: one the system picks) and registers the
    // resources; the secure ones only with a key (hexadecimal text). 0 or an APR status.
    int bind(int udpPort, int dtlsPort, int tcpPort, int tlsPort, const std::string& pskIdentity,
             const std::string& pskKeyHex);
    // One endpoint: CoAP (UDP), CoAPS (DTLS), CoAPTCP, CoAPSTCP (TLS). 0 or an APR status.
    int bind(Protocol protocol, int port);
    // Frees the library context with its endpoints, resources and sessions.
    void close();
    Ports boundPorts() const { return m_oPorts; }

    // The server loop's socket set (the one descriptor of the library's event loop).
    void poll(const svg::UTCClockValue& now, int64_t& timeoutUs) override;
    void pollOut(Server& server, const svg::UTCClockValue& now, void* data) override;
    void pollIn(Server& server, const svg::UTCClockValue& now, void* data) override;
    void polled(Server& server, const svg::UTCClockValue& now) override;

    // A change the server delivers. True when handled, false when queued for the loop.
    bool push(UpdateType type, int64_t ts, const URI& uri, const std::string& value) override;

    // The links: each adds itself when made and removes itself when destroyed.
    void add(CoAPBridge* bridge);
    void remove(CoAPBridge* bridge);

    // The five characters "%&#[]" as "%XX"; every other byte unchanged (query parameter values).
    static std::string escapeParam(const std::string& text);

    // --- the request operations (response codes as integers, 205 for 2.05) ---
    int handleWebStorageGET(const std::string& name, int64_t knownTs, bool registering, const std::string& query,
                            coap_session_t* session, std::string& value, int64_t& ts);
    int handleWebStoragePUT(const std::string& name, const std::string& value);
    int handleWebStoragePOST(const std::string& name, bool compare, const std::string& expected,
                             const std::string& value, int64_t ts);
    int handleWebStorageNOTIFY(const std::string& name, std::string& value, int64_t& ts);
    int handleUIEventsGET(bool registering, std::string& payload, coap_session_t* session);
    int handleUIEventsPOST(const std::string& payload);
    int handleUIEventsNOTIFY(std::string& payload, coap_session_t* session);
    // The server key, empty when none.
    const std::vector<uint8_t>& handleGetServerPSK() const { return m_vPskKeyBytes; }

    // --- for the library callbacks and the links ---
    coap_context_t* context() const { return m_pContext; }
    int64_t passTime() const { return m_iPassTime; }
    bool notifying() const { return m_bNotifying; }
    coap_resource_t* webStorageResource() const { return m_pWebStorage; }
    coap_resource_t* uiEventsResource() const { return m_pUIEvents; }
    const std::vector<CoAPBridge*>& bridges() const { return m_vBridges; }
    // A server session went away: its observations and pending event lines go with it.
    void forgetSession(coap_session_t* session);
    // Sends the pending notifications now, or right after the library's read when inside it.
    void sendNotifications();

private:
    // Handles a change at once; sets notify when a notification was requested.
    void handleChange(UpdateType type, int64_t ts, const URI& uri, const std::string& value, bool& notify);
    void dropObservation(const std::string& name, const std::string& query);
    void dropAllObservations();

    int64_t m_iPassTime = 0;                 // ns of the pass while the library reads or writes; else 0
    coap_resource_t* m_pWebStorage = nullptr; // owned by the context once added
    coap_resource_t* m_pUIEvents = nullptr;
    coap_context_t* m_pContext = nullptr;    // owned
    bool m_bSubscribing = false;             // the endpoint's client subscribes: push ignores everything
    std::map<std::string, std::set<std::string>> m_mapWebStorageObservers; // name -> queries observed
    std::map<coap_session_t*, std::set<std::pair<std::string, std::string>>> m_mapSessionObservations;
    std::map<coap_session_t*, std::vector<std::string>> m_mapUIEventSessions; // unsent event lines
    std::vector<CoAPBridge*> m_vBridges;     // not owned
    std::vector<uint8_t> m_vPskKeyBytes;
    std::string m_strPskIdentity;
    Ports m_oPorts;
    int m_iFd = -1;                  // the library's event descriptor
    bool m_bNotifying = false;       // the library builds notifications now
    bool m_bInLibrary = false;       // inside the library's read: notifications wait for its end
    bool m_bNotifyPending = false;
    bool m_bHadEvents = false;
};

// The one method handler of both resources, for real requests and for the requests the library
// rebuilds when it notifies (the endpoint's notifying flag tells them apart). query: the
// library's query text, used only where the request has no Uri-Query options of its own.
void handleCoAPRequest(coap_resource_t* resource, coap_session_t* session, const coap_pdu_t* request,
                       const coap_string_t* query, coap_pdu_t* response, int method);

} // namespace SharedVar
