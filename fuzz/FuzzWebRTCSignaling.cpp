// Signalling text as a WebRTC peer sends it: one websocket text frame, and the same text as the
// D-Bus SignalingMessage argument, dispatched to a call that has no peer connection yet.
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/WebRTCDBusAPI.h"
#include "device/svgrender/webrtc/WebServer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct NullSocket : webrtc::WebServer::WebSocket {
    void sendMessage(const void*, size_t) override {}
    void sendMessage(const std::string&) override {}
};

struct Harness {
    Harness() : manager(nullptr), handler(&manager)
    {
        StreamingConfig::WebRTCServer::EndPoint ep;
        ep.path = "/live";
        manager.addEndPoint(ep);
        socket->path = "/live";
        socket->id = 1;
        handler.opened(socket);
    }
    webrtc::SessionManager manager;
    webrtc::StreamWebSocketHandler handler;
    std::shared_ptr<NullSocket> socket = std::make_shared<NullSocket>();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* h = new Harness;
    h->handler.message(h->socket, webrtc::WebServer::WebSocketHandler::Text, data, size);
    const char* error = nullptr;
    JSON::Ptr m = webrtc::DBusAPI::parseSignalingMessage(std::string(reinterpret_cast<const char*>(data), size), &error);
    if (m)
        webrtc::StreamWebSocketHandler::dispatch(&h->manager, 1, m.get());
    else if (!error)
        __builtin_trap(); // a refusal always says why
    return 0;
}
