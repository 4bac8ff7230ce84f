// webrtc::RTSPServer: the rendered screen and the mixed audio as RTSP streams, over GStreamer's
// RTSP server: one shared media factory per end point (path), built on the first client's
// request from a capture pipeline and RTP payloaders; Basic or Digest authentication with the
// configuration's roles (Digest is the one to choose: Basic sends passwords readable over plain
// RTSP, and the server warns about it at start); connections logged, every RTSP message dumped at
// DEBUG. Everything runs on the player's main thread (the server is attached to its context).
#pragma once

#include "device/svgrender/StreamingConfig.h"
#include "utils/GLibPtr.h"

#include <glib.h>

#include <cstdint>
#include <string>

typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GstRTSPAuth GstRTSPAuth;
typedef struct _GstRTSPMountPoints GstRTSPMountPoints;
typedef struct _GstRTSPClient GstRTSPClient;
typedef struct _GstRTSPContext GstRTSPContext;
typedef struct _GstRTSPMessage GstRTSPMessage;
typedef struct _GstRTSPAddressPool GstRTSPAddressPool;

namespace webrtc {

class CaptureManager;

class RTSPServer {
public:
    // Throws std::runtime_error when a library object cannot be made.
    RTSPServer(uint32_t port, uint32_t backlog, const std::string& address, RTSPAuthMethod auth,
               const std::string& realm);
    ~RTSPServer();
    RTSPServer(const RTSPServer&) = delete;
    RTSPServer& operator=(const RTSPServer&) = delete;

    void addRole(const StreamingConfig::RTSPServer::Role& role);
    void addClientHandler(const StreamingConfig::RTSPServer::EndPoint& endPoint, CaptureManager* manager);
    void startListening();
    void stopListening();
    // Removes expired sessions; 1 keeps the timeout.
    int cleanup();

    // The text logged for a message at DEBUG (empty for none or a data message).
    static std::string formatMessage(const GstRTSPMessage* message);
    static void dump_msg(const GstRTSPMessage* message);
    // Adds one configured range to an end point's pool with its TTL (at most 255). The pool takes
    // a TTL only for multicast ranges and refuses one of 0 there: a multicast range without a TTL
    // gets kDefaultMulticastTTL (the hop limit that keeps it on the local network), a unicast
    // range none. False, with a warning, for a range the pool refuses.
    static constexpr uint8_t kDefaultMulticastTTL = 1;
    static bool addAddressRange(GstRTSPAddressPool* pool, const std::string& path,
                                const StreamingConfig::RTSPServer::EndPoint::AddressRange& range);

    uint32_t boundPort() const { return port; }
    bool listening() const { return sourceId != 0; }

private:
    void client_connected(GstRTSPServer* server, GstRTSPClient* client);
    void client_closed(GstRTSPClient* client);
    void server_response(GstRTSPClient* client, GstRTSPContext* ctx, GstRTSPMessage* message);

    uint32_t port;
    GLibPtr<GstRTSPServer> server;
    GLibPtr<GstRTSPAuth> auth;
    GLibPtr<GstRTSPMountPoints> mounts;
    guint sourceId = 0;
    GSource* cleanupSource = nullptr;
};

} // namespace webrtc
