// webrtc::WebServer: the small HTTP server that accepts the WebRTC signalling websockets of one
// WebRTC server (SoupWebServer behind make, on libsoup 3: webrtcbin's ICE library brings libsoup
// 3 into the process, and the two major versions cannot share one). A path added with a key is protected:
// only a request whose query carries "authToken" equal to the key (compared in constant time)
// opens a websocket; anything else gets 401. StreamWebSocketHandler turns every websocket into a
// call of the session manager: its connection id is the call id, each text frame one signalling
// message. Main thread (the GLib main loop dispatches libsoup), no locks.
#pragma once

#include "device/svgrender/webrtc/SessionManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace webrtc {

class WebServer {
public:
    class WebSocketHandler;

    class WebSocket {
    public:
        virtual ~WebSocket();
        virtual void sendMessage(const void* data, size_t size) = 0; // one binary frame
        virtual void sendMessage(const std::string& text) = 0;       // one text frame

        std::string remoteAddress;
        uint16_t remotePort = 0;
        std::string path;
        WebSocketHandler* handler = nullptr;
        uint64_t id = 0;
    };
    using WebSocketPtr = std::shared_ptr<WebSocket>;

    class WebSocketHandler {
    public:
        enum MessageType { Binary = 1, Text = 2 };
        virtual ~WebSocketHandler();
        virtual void opened(const WebSocketPtr& socket);
        virtual void closed(const WebSocketPtr& socket, unsigned int code, const char* reason);
        virtual void closing(const WebSocketPtr& socket);
        virtual void error(const WebSocketPtr& socket, const std::string& message);
        virtual void message(const WebSocketPtr& socket, MessageType type, const void* data, size_t size) = 0;
    };

    explicit WebServer(unsigned int port) : port(port) {}
    virtual ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Throws std::runtime_error "listen failed on port %u: %s".
    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    // An empty key leaves the path open; a later key for the same path replaces the earlier.
    virtual void addWebSocketHandler(const std::string& path, const std::string& key, WebSocketHandler* handler) = 0;
    // The port bound (the configured one, or the one the system chose for port 0).
    virtual unsigned int boundPort() const = 0;

    // Throws std::runtime_error when libsoup gives no server or auth domain.
    static std::unique_ptr<WebServer> make(unsigned int port);

    // The token rule of a protected path: true when the request must authenticate (no query, no
    // "authToken", or a value other than `key`). The query is URI-unescaped pair by pair.
    static bool tokenRequired(const std::string& query, bool hasQuery, const std::string& key);

    unsigned int port;
};

class StreamWebSocketHandler : public WebServer::WebSocketHandler, public SignalingChannel {
public:
    explicit StreamWebSocketHandler(SessionManager* manager);
    ~StreamWebSocketHandler() override;

    void opened(const WebServer::WebSocketPtr& socket) override;
    void closed(const WebServer::WebSocketPtr& socket, unsigned int code, const char* reason) override;
    void message(const WebServer::WebSocketPtr& socket, MessageType type, const void* data, size_t size) override;
    void sendMessage(uint64_t callId, JSON::Ptr&& message) override;

    // A parsed signalling object to the session manager by its "type" (the websocket and D-Bus
    // channels share it): false when it is no object or has no string "type"; unknown types are
    // dropped and answer true.
    static bool dispatch(SessionManager* manager, uint64_t callId, const JSON* message);

    const std::map<uint64_t, WebServer::WebSocketPtr>& sockets() const { return socketMap; }

private:
    SessionManager* manager;
    std::map<uint64_t, WebServer::WebSocketPtr> socketMap;
};

} // namespace webrtc
