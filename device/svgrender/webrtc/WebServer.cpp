#include "device/svgrender/webrtc/WebServer.h"

#include "device/svgrender/webrtc/CaptureManager.h"
#include "utils/URI.h"
#include "utils/StringUtils.h"

#include <libsoup/soup.h>

#include <stdexcept>

namespace webrtc {

WebServer::WebSocket::~WebSocket() = default;
WebServer::WebSocketHandler::~WebSocketHandler() = default;
void WebServer::WebSocketHandler::opened(const WebSocketPtr&) {}
void WebServer::WebSocketHandler::closed(const WebSocketPtr&, unsigned int, const char*) {}
void WebServer::WebSocketHandler::closing(const WebSocketPtr&) {}
void WebServer::WebSocketHandler::error(const WebSocketPtr&, const std::string&) {}
WebServer::~WebServer() = default;

namespace {

// Equal length and bytes, in time that depends on the lengths only.
bool sameToken(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

class SoupWebServer : public WebServer {
public:
    class SoupWebSocket : public WebServer::WebSocket {
    public:
        explicit SoupWebSocket(SoupWebsocketConnection* c) : connection(c) { g_object_ref(c); }
        ~SoupWebSocket() override { g_object_unref(connection); }
        void sendMessage(const void* data, size_t size) override
        {
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_binary(connection, data, size);
        }
        void sendMessage(const std::string& text) override
        {
            if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
                soup_websocket_connection_send_text(connection, text.c_str());
        }
        SoupWebsocketConnection* connection;
        static uint64_t ms_qwConnectionId;
    };

    explicit SoupWebServer(unsigned int port);
    ~SoupWebServer() override;
    void startListening() override;
    void stopListening() override;
    void addWebSocketHandler(const std::string& path, const std::string& key, WebSocketHandler* handler) override;
    unsigned int boundPort() const override;

private:
    struct Registration {
        SoupWebServer* server;
        WebSocketHandler* handler;
    };
    static gboolean filter(SoupAuthDomain*, SoupServerMessage* msg, gpointer self);
    static gboolean refuse(SoupAuthDomain*, SoupServerMessage*, const char*, const char*, gpointer) { return FALSE; }
    static void onWebSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* c,
                            gpointer data);
    static void onMessage(SoupWebsocketConnection* c, gint type, GBytes* bytes, gpointer self);
    static void onClosing(SoupWebsocketConnection* c, gpointer self);
    static void onError(SoupWebsocketConnection* c, GError* error, gpointer self);
    static void onClosed(SoupWebsocketConnection* c, gpointer self);
    WebSocketPtr find(SoupWebsocketConnection* c) const;
    void disconnect(SoupWebsocketConnection* c);

    SoupServer* server = nullptr;
    SoupAuthDomain* authDomain = nullptr;
    std::map<SoupWebsocketConnection*, WebSocketPtr> connections;
    std::map<std::string, std::string> authKeys;
};

uint64_t SoupWebServer::SoupWebSocket::ms_qwConnectionId = 0;

SoupWebServer::SoupWebServer(unsigned int p) : WebServer(p)
{
    server = soup_server_new(nullptr, nullptr);
    if (!server)
        throw std::runtime_error("cannot create a soup server object");
    authDomain = soup_auth_domain_basic_new("realm", "realm", nullptr);
    if (!authDomain) {
        g_object_unref(server);
        throw std::runtime_error("cannot create an auth domain object");
    }
    soup_auth_domain_set_filter(authDomain, &SoupWebServer::filter, this, nullptr);
    soup_auth_domain_basic_set_auth_callback(authDomain, &SoupWebServer::refuse, nullptr, nullptr);
    soup_server_add_auth_domain(server, authDomain);
}

SoupWebServer::~SoupWebServer()
{
    // libsoup may still emit on connections that outlive this object.
    for (auto& [c, socket] : connections)
        disconnect(c);
    connections.clear();
    authKeys.clear();
    g_object_unref(authDomain);
    g_object_unref(server);
}

void SoupWebServer::disconnect(SoupWebsocketConnection* c)
{
    g_signal_handlers_disconnect_matched(c, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

void SoupWebServer::startListening()
{
    GError* error = nullptr;
    if (!soup_server_listen_all(server, port, SoupServerListenOptions(0), &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        throw std::runtime_error(strfmt("listen failed on port %u: %s", port, text.c_str()));
    }
}

void SoupWebServer::stopListening()
{
    soup_server_disconnect(server);
}

unsigned int SoupWebServer::boundPort() const
{
    unsigned int bound = port;
    GSList* uris = soup_server_get_uris(server);
    if (uris)
        bound = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, (GDestroyNotify)g_uri_unref);
    return bound;
}

void SoupWebServer::addWebSocketHandler(const std::string& path, const std::string& key, WebSocketHandler* handler)
{
    auto* reg = new Registration{this, handler};
    soup_server_add_websocket_handler(server, path.c_str(), nullptr, nullptr, &SoupWebServer::onWebSocket, reg,
                                      [](gpointer d) { delete static_cast<Registration*>(d); });
    if (!key.empty()) {
        soup_auth_domain_add_path(authDomain, path.c_str());
        authKeys[path] = key;
    }
}

gboolean SoupWebServer::filter(SoupAuthDomain*, SoupServerMessage* msg, gpointer data)
{
    auto* self = static_cast<SoupWebServer*>(data);
    GUri* uri = soup_server_message_get_uri(msg);
    const char* path = uri ? g_uri_get_path(uri) : nullptr;
    if (!path)
        return FALSE;
    auto it = self->authKeys.find(path);
    if (it == self->authKeys.end())
        return FALSE;
    const char* query = g_uri_get_query(uri);
    return tokenRequired(query ? query : "", query != nullptr, it->second);
}

void SoupWebServer::onWebSocket(SoupServer*, SoupServerMessage* msg, const char* path, SoupWebsocketConnection* c,
                                gpointer data)
{
    auto* reg = static_cast<Registration*>(data);
    SoupWebServer* self = reg->server;
    auto socket = std::make_shared<SoupWebSocket>(c);
    socket->id = ++SoupWebSocket::ms_qwConnectionId;
    socket->path = path ? path : "";
    socket->handler = reg->handler;
    GSocketAddress* remote = msg ? soup_server_message_get_remote_address(msg) : nullptr;
    if (remote && G_IS_INET_SOCKET_ADDRESS(remote)) {
        GInetSocketAddress* inet = G_INET_SOCKET_ADDRESS(remote);
        gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
        socket->remoteAddress = text;
        g_free(text);
        socket->remotePort = g_inet_socket_address_get_port(inet);
        QOVLOG_INFO(gs_pWebRTCLogger, "Got new WebSocket connection from %s:%u for %s", socket->remoteAddress.c_str(),
                    (unsigned)socket->remotePort, socket->path.c_str());
    }
    if (self->connections.count(c))
        self->disconnect(c);
    self->connections[c] = socket;
    g_signal_connect(c, "closed", G_CALLBACK(&SoupWebServer::onClosed), self);
    g_signal_connect(c, "closing", G_CALLBACK(&SoupWebServer::onClosing), self);
    g_signal_connect(c, "error", G_CALLBACK(&SoupWebServer::onError), self);
    g_signal_connect(c, "message", G_CALLBACK(&SoupWebServer::onMessage), self);
    WebSocketPtr keep = socket;
    reg->handler->opened(keep);
}

WebServer::WebSocketPtr SoupWebServer::find(SoupWebsocketConnection* c) const
{
    auto it = connections.find(c);
    return it == connections.end() ? nullptr : it->second;
}

void SoupWebServer::onMessage(SoupWebsocketConnection* c, gint type, GBytes* bytes, gpointer data)
{
    WebSocketPtr socket = static_cast<SoupWebServer*>(data)->find(c);
    if (!socket)
        return;
    gsize size = 0;
    const void* bytesData = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    socket->handler->message(socket,
                             type == SOUP_WEBSOCKET_DATA_TEXT ? WebSocketHandler::Text : WebSocketHandler::Binary,
                             bytesData, size);
}

void SoupWebServer::onClosing(SoupWebsocketConnection* c, gpointer data)
{
    if (WebSocketPtr socket = static_cast<SoupWebServer*>(data)->find(c))
        socket->handler->closing(socket);
}

void SoupWebServer::onError(SoupWebsocketConnection* c, GError* error, gpointer data)
{
    std::string text = error && error->message ? error->message : "";
    QOVLOG_WARN(gs_pWebRTCLogger, "WebSocket error: %s", text.c_str());
    if (WebSocketPtr socket = static_cast<SoupWebServer*>(data)->find(c))
        socket->handler->error(socket, text);
}

void SoupWebServer::onClosed(SoupWebsocketConnection* c, gpointer data)
{
    auto* self = static_cast<SoupWebServer*>(data);
    unsigned int code = soup_websocket_connection_get_close_code(c);
    const char* reason = soup_websocket_connection_get_close_data(c);
    QOVLOG_INFO(gs_pWebRTCLogger, "WebSocket closed with code %u reason '%s'", code, reason ? reason : "");
    WebSocketPtr socket = self->find(c);
    if (!socket)
        return;
    socket->handler->closed(socket, code, reason);
    self->disconnect(c);
    self->connections.erase(c);
}

} // namespace

bool WebServer::tokenRequired(const std::string& query, bool hasQuery, const std::string& key)
{
    if (!hasQuery)
        return true;
    URI::QueryMap pairs;
    URI::splitQueryString(query, pairs);
    auto it = pairs.find("authToken");
    return it == pairs.end() || !sameToken(it->second, key);
}

std::unique_ptr<WebServer> WebServer::make(unsigned int port)
{
    return std::make_unique<SoupWebServer>(port);
}

// ---- the websocket channel ----

StreamWebSocketHandler::StreamWebSocketHandler(SessionManager* m) : manager(m) {}

StreamWebSocketHandler::~StreamWebSocketHandler() = default;

void StreamWebSocketHandler::opened(const WebServer::WebSocketPtr& socket)
{
    socketMap[socket->id] = socket;
    manager->newSession(socket->path, this, socket->id);
}

void StreamWebSocketHandler::closed(const WebServer::WebSocketPtr& socket, unsigned int, const char*)
{
    manager->handleClosed(socket->id);
    socketMap.erase(socket->id);
}

bool StreamWebSocketHandler::dispatch(SessionManager* manager, uint64_t callId, const JSON* message)
{
    if (!message || message->type != JSON::TypeObject)
        return false;
    const JSON* type = message->get("type");
    if (!type || type->type != JSON::TypeString)
        return false;
    const std::string t = type->toString();
    if (t == "offer")
        manager->handleOffer(callId, message);
    else if (t == "answer")
        manager->handleAnswer(callId, message);
    else if (t == "hello")
        manager->handleHello(callId, message);
    else if (t == "bye")
        manager->handleBye(callId, message);
    else if (t == "ice-candidate")
        manager->handleICECandidate(callId, message);
    return true;
}

void StreamWebSocketHandler::message(const WebServer::WebSocketPtr& socket, MessageType type, const void* data,
                                     size_t size)
{
    if (type != Text)
        return;
    std::string text(static_cast<const char*>(data), size);
    QOVLOG_DEBUG(gs_pWebRTCLogger, "In: %s", text.c_str());
    JSON::Ptr parsed = JSON::parse(text);
    dispatch(manager, socket->id, parsed.get());
}

void StreamWebSocketHandler::sendMessage(uint64_t callId, JSON::Ptr&& message)
{
    auto it = socketMap.find(callId);
    if (it == socketMap.end() || !message)
        return;
    it->second->sendMessage(compactJSON(*message));
}

} // namespace webrtc
