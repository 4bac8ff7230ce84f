// StreamingOutput: the streaming output as start-up sees it: the streaming manager
// (webrtc::StreamingManager, device/svgrender/webrtc) reached through the module streaming-gst,
// which is opened only when the configuration lists an output, so a player without streaming
// never maps GStreamer's server libraries, libswscale or libva. StreamingModule is the module's
// table. Main thread.
#pragma once

#include "device/svgrender/StreamingConfig.h"

#include <cstdint>

class DBusAPI;
class SVGDisplay;

struct StreamingModule {
    static constexpr uint32_t kVersion = 2;
    void* (*make)(const StreamingConfig& config);
    void (*start)(void* manager, SVGDisplay* display);
    void (*stop)(void* manager);
    void (*destroy)(void* manager);
    DBusAPI* (*makeWebRTCDBusAPI)();
};

class StreamingOutput {
public:
    explicit StreamingOutput(const StreamingConfig& config);
    ~StreamingOutput(); // stops and deletes the manager
    StreamingOutput(const StreamingOutput&) = delete;
    StreamingOutput& operator=(const StreamingOutput&) = delete;

    // Opens the module when the configuration lists an output and starts the manager; a missing
    // module is logged as the manager logs its own failures.
    void start(SVGDisplay* display);
    void stop();
    bool running() const { return m_pManager != nullptr; }

    static bool empty(const StreamingConfig& config);
    // The WebRTC D-Bus object (webrtc::DBusAPI), from the module; null (logged) without it.
    // Deleted through DBusAPI's virtual destructor.
    static DBusAPI* makeWebRTCDBusAPI();

private:
    StreamingConfig m_oConfig;
    const StreamingModule* m_pModule = nullptr;
    void* m_pManager = nullptr;
    bool m_bStopped = false;
};
