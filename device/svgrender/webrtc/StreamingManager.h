// webrtc::StreamingManager: the streaming configuration as running outputs, fed by one capture
// manager: RTSP servers, WebRTC servers, IPTV streams and RTMP streams, started in that fixed
// order, each entry in its own failure scope (one ERROR line, the others still start). The
// player makes one, calls start with its display before the main loop runs and stop after it
// returned; main thread only, no lock.
#pragma once

#include "device/svgrender/StreamingConfig.h"

#include <memory>
#include <vector>

class SVGDisplay;

namespace webrtc {

class CaptureManager;
class DBusAPI;
class RTSPServer;
class SessionManager;
class StreamWebSocketHandler;
class WebServer;
class IPTVStreamer;
class RTMPStreamer;

class StreamingManager {
public:
    // One WebRTC server: its sessions, and its websocket signalling when it has a port. The
    // D-Bus object, when the entry carries one, is unbound before the record goes.
    struct WebRTCServer {
        WebRTCServer();
        ~WebRTCServer(); // the web server, the websocket handler, then the session manager
        std::unique_ptr<SessionManager> sessionManager;
        std::unique_ptr<StreamWebSocketHandler> wsHandler;
        std::unique_ptr<WebServer> webServer;
        DBusAPI* dbusAPI = nullptr;
    };

    explicit StreamingManager(const StreamingConfig& config);
    ~StreamingManager();
    StreamingManager(const StreamingManager&) = delete;
    StreamingManager& operator=(const StreamingManager&) = delete;

    // Never throws a std::exception: failures are logged.
    void start(SVGDisplay* display);
    // May run again; the second run finds nothing.
    void stop();

    CaptureManager* capture() const { return captureManager.get(); }
    const std::vector<std::unique_ptr<WebRTCServer>>& webrtc() const { return webrtcServers; }
    const std::vector<std::unique_ptr<RTSPServer>>& rtsp() const { return rtspServers; }
    const std::vector<std::unique_ptr<IPTVStreamer>>& iptv() const { return iptvStreamers; }
    const std::vector<std::unique_ptr<RTMPStreamer>>& rtmp() const { return rtmpStreamers; }

private:
    StreamingConfig config;
    std::unique_ptr<CaptureManager> captureManager;
    std::vector<std::unique_ptr<WebRTCServer>> webrtcServers;
    std::vector<std::unique_ptr<RTSPServer>> rtspServers;
    std::vector<std::unique_ptr<IPTVStreamer>> iptvStreamers;
    std::vector<std::unique_ptr<RTMPStreamer>> rtmpStreamers;
};

} // namespace webrtc
