/*
 * Turns the streaming configuration into running servers and streams and takes them down again.
 * start first makes the capture manager, without which nothing else starts, then hands its raw
 * pointer to every output it builds. An entry joins its list only once it is running; one that
 * fails is logged and deleted by its unique_ptr. stop halts the capture first, then stops and
 * deletes the outputs, and deletes the manager last because the outputs may still point to it.
 */
#include "device/svgrender/webrtc/StreamingManager.h"

#include "device/svgrender/webrtc/CaptureManager.h"
#include "device/svgrender/webrtc/RTSPServer.h"
#include "device/svgrender/webrtc/SoftwareCaptureManager.h"
#include "device/svgrender/webrtc/Streamers.h"
#include "device/svgrender/webrtc/WebRTCDBusAPI.h"
#include "device/svgrender/webrtc/WebServer.h"

#include <stdexcept>

namespace webrtc {

namespace {

// The arguments end up in a printf-style call, so strings are passed as c_str().
template <typename... A> void logError(const char* format, A... args)
{
    QOVLOG_ERROR(gs_pWebRTCLogger, format, args...);
}

} // namespace

// Defined here, as is the destructor, because the header only forward-declares the types that the
// unique_ptr members delete.
StreamingManager::WebRTCServer::WebRTCServer() = default;

StreamingManager::WebRTCServer::~WebRTCServer()
{
    // Users go before what they use: the web server was given a raw pointer to the handler, and
    // the handler one to the session manager.
    webServer.reset();
    wsHandler.reset();
    sessionManager.reset();
}

StreamingManager::StreamingManager(const StreamingConfig& c) : config(c) {}

StreamingManager::~StreamingManager()
{
    try {
        // stop can throw, for instance from the capture manager, and nothing may leave a
        // destructor.
        stop();
    } catch (const std::exception&) {
    }
}

void StreamingManager::start(SVGDisplay* display)
{
    // With nothing to send, no capture manager is made and capture() stays null.
    if (config.iptv.empty() && config.rtmp.empty() && config.rtsp.empty() && config.webrtc.empty())
        return;
    try {
        // The old manager is destroyed before the new one is built, so two never run side by side.
        // If building fails, the pointer stays null and no output is tried.
        captureManager.reset();
        captureManager = makeCaptureManager(display);
    } catch (const std::exception& e) {
        logError("Failed to start streaming output: %s", e.what());
        return;
    }
    for (const auto& entry : config.rtsp) {
        try {
            auto server = std::make_unique<RTSPServer>(entry.port, entry.backlog, entry.address, entry.auth, entry.realm);
            // Roles and end points are in place before the server listens, so the first client
            // already meets the full set.
            for (const auto& role : entry.roles)
                server->addRole(role);
            for (const auto& ep : entry.endPoints)
                server->addClientHandler(ep, captureManager.get());
            server->startListening();
            // As for a WebRTC end point without a key: the integrator hears that the stream is open.
            if (entry.auth == RTSPAuthNone)
                QOVLOG_WARN(gs_pWebRTCLogger, "RTSP server without auth: anyone who reaches port %u can watch",
                            entry.port);
            rtspServers.push_back(std::move(server));
        } catch (const std::exception& e) {
            logError("Failed to start RTSP server on port %u: %s", entry.port, e.what());
        }
    }
    for (const auto& entry : config.webrtc) {
        auto record = std::make_unique<WebRTCServer>();
        try {
            record->sessionManager = std::make_unique<SessionManager>(captureManager.get());
            // Port 0 means no websocket signalling: the sessions exist, but wsHandler and
            // webServer stay null, which the code below tests for.
            if (entry.port != 0) {
                record->wsHandler = std::make_unique<StreamWebSocketHandler>(record->sessionManager.get());
                record->webServer = WebServer::make(entry.port);
            }
            // The D-Bus object is borrowed: the record binds and unbinds it but never deletes it.
            if (entry.api) {
                // Start-up stores the object as the bus code's base type.
                record->dbusAPI = static_cast<DBusAPI*>(static_cast<::DBusAPI*>(entry.api));
                record->dbusAPI->setSessionManager(record->sessionManager.get());
            }
            for (const auto& ep : entry.endPoints) {
                if (record->webServer) {
                    record->webServer->addWebSocketHandler(ep.path, ep.authKey, record->wsHandler.get());
                    if (ep.authKey.empty())
                        QOVLOG_WARN(gs_pWebRTCLogger,
                                    "WebRTC end point '%s' has no key: anyone who reaches port %u can watch",
                                    ep.path.c_str(), entry.port);
                }
                // Added with or without a web server, so the D-Bus object can reach the end point
                // too.
                record->sessionManager->addEndPoint(ep);
            }
            // Listening starts after the last end point has been added, for the same reason as
            // with RTSP.
            if (record->webServer)
                record->webServer->startListening();
            webrtcServers.push_back(std::move(record));
        } catch (const std::exception& e) {
            // The D-Bus object must not keep a session manager that goes with the record.
            if (record->dbusAPI)
                record->dbusAPI->setSessionManager(nullptr);
            logError("Failed to start WebRTC server on port %u: %s", entry.port, e.what());
        }
    }
    for (const auto& entry : config.iptv) {
        try {
            std::unique_ptr<IPTVStreamer> s = IPTVStreamer::make(entry, captureManager.get());
            // If this throws, the streamer is not yet in the list; leaving the scope deletes it,
            // and its destructor brings the pipeline to NULL.
            s->start();
            iptvStreamers.push_back(std::move(s));
        } catch (const std::exception& e) {
            logError("Failed to start IPTV stream '%s': %s", entry.name.c_str(), e.what());
        }
    }
    for (const auto& entry : config.rtmp) {
        try {
            auto s = std::make_unique<RTMPStreamer>(entry, captureManager.get());
            s->start();
            rtmpStreamers.push_back(std::move(s));
        } catch (const std::exception& e) {
            // The full URL holds the stream key, so only its displayURL form is logged.
            logError("Failed to start RTMP stream to '%s': %s", RTMPStreamer::displayURL(entry.url).c_str(), e.what());
        }
    }
}

void StreamingManager::stop()
{
    // Capture ends first, so no new frames arrive while the outputs are taken apart. The object
    // itself has to stay until the last line.
    if (captureManager)
        captureManager->stop();
    for (auto& s : rtspServers) {
        try {
            s->stopListening();
        } catch (const std::exception& e) {
            logError("Failed to stop RTSP server: %s", e.what());
        }
    }
    // Servers that failed to stop are deleted as well.
    rtspServers.clear();
    for (auto& r : webrtcServers) {
        try {
            if (r->webServer)
                r->webServer->stopListening();
        } catch (const std::exception& e) {
            logError("Failed to stop WebSocket signaling server: %s", e.what());
        }
        // Outside the try block, so that a web server that fails to stop cannot leave the D-Bus
        // object pointing to a session manager that the clear below deletes.
        if (r->dbusAPI)
            r->dbusAPI->setSessionManager(nullptr);
    }
    webrtcServers.clear();
    for (auto& s : iptvStreamers) {
        try {
            s->stop();
        } catch (const std::exception& e) {
            logError("Failed to stop IPTV stream '%s': %s", s->name().c_str(), e.what());
        }
    }
    iptvStreamers.clear();
    for (auto& s : rtmpStreamers) {
        try {
            s->stop();
        } catch (const std::exception& e) {
            logError("Failed to stop RTMP stream to '%s': %s", RTMPStreamer::displayURL(s->url()).c_str(), e.what());
        }
    }
    rtmpStreamers.clear();
    // Last, because RTSP handlers and session managers were given this raw pointer.
    captureManager.reset();
}

} // namespace webrtc
