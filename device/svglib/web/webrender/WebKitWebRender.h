// svg::WebKitWebRender: the HTML engine of kind 1. It renders nothing itself: it drives the
// driver program (`telvora-webrender`, beside the player) over loopback HTTP, one command per
// page operation, and the driver writes each page's picture into the web directory's "tmp"
// folder. One queue, served by the engine's thread "WebRender", which starts the driver on the
// first command, waits for its start-up line, retries failed commands with growing pauses
// (kill and restart each time) and drops a command after five retries. The player thread never
// waits for the driver.
//
// Each launch has a token of its own, handed to the driver over an inherited pipe (descriptor
// 3) together with the proxy credentials; every command carries it ("Authorization: Bearer"),
// so that no other local process can drive the pages. Nothing secret is on the command line.
#pragma once

#include "device/svglib/web/WebKit.h"
#include "device/svglib/web/webrender/WebRenderCommands.h"
#include "utils/QOVThread.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class HttpRequestSimple;
class ResourceFactory;

namespace svg {

class WebKitWebRender : public WebKit, public WebRenderCommandQueue, public QOVThread {
public:
    WebKitWebRender(ResourceFactory* factory, const std::string& host, unsigned port);
    ~WebKitWebRender() override;

    std::shared_ptr<WebView> createWebView(Container* container, const URI& recipes, bool surfaceSharing) override;
    void queueRequest(const std::string& path, const Params& params, const std::string& body) override;
    // Player thread: 1, 2, 3, … for the engine's life.
    unsigned long getNewPageId() { return ++m_nPageId; }
    ResourceFactory* factory() const { return m_pFactory; }

    // The driver's command line after the program (19 arguments, 21 with a proxy).
    std::vector<std::string> driverArguments() const;
    // The port the driver announced (0 before).
    unsigned announcedPort();

    // Settings, read when the engine is made.
    static std::string ms_strDriverPath;     // empty: "telvora-webrender" beside the player
    static std::string ms_strProxyProbeHost; // an ordinary outside web server
    static int ms_nStartBoundMs;             // the start-up line must come within 30 s
    static int ms_nRetryUnitMs;              // retry pauses are 1, 2, … 5 of these (1 s)

    // The start-up line's port, or 0 when `line` is not one.
    static unsigned parseStartupLine(const std::string& line);

protected:
    void run() override;

private:
    struct Request {
        std::string path;
        Params params;
        std::string body;
    };

    bool spawnWebRender();
    bool checkWebRender();
    void killWebRender();
    bool dispatchRequest(const Request& r);
    // Reads what a pipe holds into `buffer`, handing each complete line to `line`.
    template <class F> void drain(int fd, std::string& buffer, F line);
    // Waits on the condition up to `ms`; false once a stop was asked. Holds m_mutex.
    bool pause(std::unique_lock<std::mutex>& hold, int ms);

    ResourceFactory* m_pFactory;
    std::string m_strHost;
    unsigned m_nPort;
    unsigned long m_nPageId = 0; // player thread
    std::string m_strProxy, m_strProxyAuth;
    std::list<std::unique_ptr<Request>> m_lQueue; // under m_mutex

    // Engine thread only:
    pid_t m_pid = 0;
    int m_fdOut = -1, m_fdErr = -1;
    std::string m_strOut, m_strErr;
    int64_t m_tSpawn = 0; // system clock ns, 0 without a driver
    std::string m_strToken;
    std::unique_ptr<HttpRequestSimple> m_pChannel;
    std::atomic<unsigned> m_nAnnounced{0};
};

// The maker the player's start-up installs.
WebKit* createWebKitWebRender(ResourceFactory* factory);

} // namespace svg
