// SharedVar::CoAPBridge: a link to one CoAP server for the variables named with a coap scheme
// (the name is a resource path there: subscribing observes it, a change is a PUT, a notification
// a new value stamped on arrival). QOVCoAPBridge: the link to another player for name "@" server,
// over CoAP on TLS with a pre-shared key, through that player's /webstorage and /uievents with
// the values' timestamps, compare-and-set and UI events. One request in flight at a time; a
// failed request takes the link down for 5 s and its update waits for the next connection. All
// operations run with the server mutex held (the library too).
#pragma once

#include "device/sharedvar/internal/Bridge.h"
#include "utils/URI.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

struct coap_session_t;

namespace SharedVar {

class CoAPCtx;

class CoAPBridge : public Bridge {
public:
    struct Observation {
        enum State { PENDING = 0, ACCEPTED = 1, CANCELLING = 2 };
        std::string path;
        uint32_t token = 0;
        State state = PENDING;
        int64_t lastTs = -1;   // the last value delivered (a repeated notification is dropped)
        std::string lastValue;
    };
    struct OutstandingRequest {
        enum RequestType { OBSERVE = 0, CANCEL_OBSERVE = 1, PUT = 2, UPDATE = 3, COMPARE_UPDATE = 4, UI_EVENT = 5 };
        RequestType type = OBSERVE;
        std::string path; // the request's path, or the variable's name for the last three
        // The change it carries (PUT, UPDATE, COMPARE_UPDATE, UI_EVENT), put back when it fails.
        bool carries = false;
        Update update;
        int64_t ts = 0;
    };

    CoAPBridge(Server& server, CoAPCtx* ctx, Protocol protocol, const std::string& serverText, int defaultPort,
               apr_pool_t* pool);
    ~CoAPBridge() override;

    void going_down(int64_t nowNs) override;
    bool pushSubscribe(const std::string& name) override;
    bool pushUnsubscribe(const std::string& name) override;
    bool pushUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts) override;
    bool pushCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                           int64_t ts) override;
    URI getVariableName(const std::string& path) override;

    // From the endpoint's library callbacks (loop thread).
    virtual void handleRESPONSE(uint32_t token, int code, int contentFormat, const std::string& payload, int64_t ts,
                                int64_t observe);
    virtual void handleNACK(uint32_t token, int reason);
    virtual void handleEVENT(int event);

    // True when the work is done or given up, false when it must wait.
    virtual bool requestSubscribe(const std::string& pathOrName);
    virtual bool requestUnsubscribe(const std::string& pathOrName);
    virtual bool requestUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts);
    virtual bool requestCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                                      int64_t ts);

    virtual void handleComplete(const std::string& path, OutstandingRequest::RequestType type, uint32_t token,
                                int code, int contentFormat, const std::string& payload, int64_t ts,
                                int64_t observe);
    virtual void handleTimeout(const std::string& path, OutstandingRequest::RequestType type, uint32_t token);
    virtual void handleNotify(Observation& observation, int code, int contentFormat, const std::string& payload,
                              int64_t ts);

    // The state machine, once per pass of the loop: the wait it wants (-1: none).
    void poll(const svg::UTCClockValue& now, int64_t& waitUs);
    // For a down link: releases a session it no longer holds and asks for 5 s.
    void poll2(const svg::UTCClockValue& now, int64_t& waitUs);
    bool createSession();
    uint32_t getNewToken();
    ::URI::Origin origin() const;

    coap_session_t* session() const { return m_pSession; }
    const std::list<Observation>& observations() const { return m_listObservations; }
    const std::map<uint32_t, OutstandingRequest>& outstanding() const { return m_mapOutstanding; }
    // The client identity and key of the session (secure transports).
    const void* clientPSK() const { return m_pPskInfo; }

protected:
    // Sends the queued work while no request is outstanding.
    void sendQueued();
    // Sends a request; false when it could not be made or sent (then waits), true when sent or
    // given up. `observe` is -1 (none), 0 or 1; token 0 draws a new one.
    enum class Sent { OK, WAIT, GIVEN_UP };
    Sent sendRequest(int method, const std::string& path, int observe, bool contentFormat, const std::string* payload,
                     uint32_t& token);
    // Sends a request that carries a change (`r`, kept outstanding under the request's token so
    // that a failure can put the change back): false when the session is not ready yet, true
    // when it went out or was given up.
    bool sendCarrying(int method, const std::string& path, const std::string& payload, OutstandingRequest r);
    void removeObservation(std::list<Observation>::iterator it);
    std::list<Observation>::iterator findByPath(const std::string& path);
    std::list<Observation>::iterator findByToken(uint32_t token);
    void goDown(int64_t nowNs);
    // The timestamp of a new value: the ETag one for a player link, the arrival time otherwise.
    virtual int64_t valueTime(int64_t etagTs) const;

    CoAPCtx* m_pCoAP;
    coap_session_t* m_pSession = nullptr; // owned reference
    std::list<Observation> m_listObservations; // newest first
    std::unordered_map<std::string, std::list<Observation>::iterator> m_mapObservationsByPath;
    std::unordered_map<uint32_t, std::list<Observation>::iterator> m_mapObservationsByToken;
    std::map<uint32_t, OutstandingRequest> m_mapOutstanding;
    // Identity and key of the secure session, kept while it lives (the library points at them).
    std::string m_strIdentity;
    std::vector<uint8_t> m_vKey;
    std::string m_strSNI;
    void* m_pPskInfo = nullptr; // the library's client PSK record (CoAPBridge.cpp)
};

class QOVCoAPBridge : public CoAPBridge {
public:
    QOVCoAPBridge(Server& server, CoAPCtx* ctx, const std::string& serverText, int defaultPort, apr_pool_t* pool);
    ~QOVCoAPBridge() override;

    void going_down(int64_t nowNs) override;
    URI getVariableName(const std::string& path) override;
    bool requestSubscribe(const std::string& name) override;
    bool requestUnsubscribe(const std::string& name) override;
    bool requestUpdate(UpdateType type, const std::string& name, const std::string& value, int64_t ts) override;
    bool requestCompareUpdate(const std::string& name, const std::string& expected, const std::string& value,
                              int64_t ts) override;
    void handleComplete(const std::string& path, OutstandingRequest::RequestType type, uint32_t token, int code,
                        int contentFormat, const std::string& payload, int64_t ts, int64_t observe) override;
    void handleTimeout(const std::string& path, OutstandingRequest::RequestType type, uint32_t token) override;

    // "/uievents" for "%EVENTS%", else "/webstorage?v=" and the escaped name.
    static std::string pathOf(const std::string& name);

protected:
    int64_t valueTime(int64_t etagTs) const override;
};

} // namespace SharedVar
