// WebRTC to a browser: headless Chromium, driven over its DevTools pipe, runs a page whose
// RTCPeerConnection signals over the end point's websocket, answers the offer and decodes the
// video; its own statistics say how many frames it decoded and at what size. In a network
// namespace with a veth pair (libnice leaves loopback out); root only.
#include "StreamingTestSupport.h"

#include "device/svglib/web/devtools/BrowserProcess.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "device/svgrender/webrtc/SessionManager.h"
#include "device/svgrender/webrtc/StreamingManager.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

using namespace streamtest;

namespace {

// The viewer page's script: `%URL%` is the websocket. window.viewer holds what it saw.
constexpr const char* kViewer = R"js(
(() => {
  const st = window.viewer = {frames: 0, width: 0, height: 0, first: -1, error: ''};
  const start = performance.now();
  const ws = new WebSocket('%URL%');
  const pc = new RTCPeerConnection();
  pc.ontrack = e => {
    if (e.track.kind !== 'video') return;
    const v = document.createElement('video');
    v.muted = true;
    v.autoplay = true;
    v.srcObject = new MediaStream([e.track]);
    document.body.appendChild(v);
    v.play().catch(err => { st.error = 'play: ' + err; });
  };
  pc.onicecandidate = e => {
    if (e.candidate)
      ws.send(JSON.stringify({type: 'ice-candidate', candidate: e.candidate.candidate,
                              sdpMLineIndex: e.candidate.sdpMLineIndex}));
  };
  ws.onopen = () => ws.send(JSON.stringify({type: 'hello'}));
  ws.onerror = () => { st.error = 'websocket'; };
  ws.onmessage = async ev => {
    try {
      const m = JSON.parse(ev.data);
      if (m.type === 'offer') {
        await pc.setRemoteDescription({type: 'offer', sdp: m.sdp});
        await pc.setLocalDescription(await pc.createAnswer());
        ws.send(JSON.stringify({type: 'answer', sdp: pc.localDescription.sdp}));
      } else if (m.type === 'ice-candidate' && m.candidate) {
        await pc.addIceCandidate({candidate: m.candidate, sdpMLineIndex: m.sdpMLineIndex});
      }
    } catch (err) {
      st.error = 'signalling: ' + err;
    }
  };
  setInterval(async () => {
    (await pc.getStats()).forEach(r => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') {
        st.frames = r.framesDecoded || 0;
        st.width = r.frameWidth || 0;
        st.height = r.frameHeight || 0;
        if (st.frames > 0 && st.first < 0) st.first = (performance.now() - start) / 1000;
      }
    });
  }, 100);
})();
)js";

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Headless Chromium with its DevTools pipe pumped on a thread of its own.
class Browser {
public:
    explicit Browser(const std::string& profile)
    {
        devtools::LaunchOptions o;
        o.program = "/usr/lib/chromium/chromium";
        // As root the browser's sandbox cannot start; the page is the test's own. Host
        // candidates keep their addresses (no mDNS names: nothing answers for them here).
        o.args = {"--headless", "--remote-debugging-pipe", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--user-data-dir=" + profile, "--disable-features=WebRtcHideLocalIpsWithMdns",
                  "--autoplay-policy=no-user-gesture-required", "about:blank"};
        o.env = {"HOME=" + profile, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        o.logFile = profile + "/browser.log";
        std::string error;
        if (!m_process.start(o, error)) {
            ADD_FAILURE() << "chromium: " << error;
            return;
        }
        m_client = std::make_unique<devtools::Client>(m_process.takeWriteFd(), m_process.takeReadFd());
        m_pump = std::thread([this] {
            while (!m_stop && m_client->pump(std::chrono::milliseconds(100))) {
            }
        });
    }
    ~Browser()
    {
        m_stop = true;
        if (m_client)
            m_client->wake();
        if (m_pump.joinable())
            m_pump.join();
        m_process.stop(std::chrono::milliseconds(3000));
    }
    // A new page's session id, or empty.
    std::string openPage()
    {
        JSON::Ptr p = JSON::Object();
        p->setString("url", "about:blank");
        devtools::Client::Reply r = m_client->call("Target.createTarget", std::move(p), "", kBound);
        if (!r.ok)
            return std::string();
        p = JSON::Object();
        p->setString("targetId", devtools::stringOf(r.result.get(), "targetId"));
        p->set("flatten", JSON::Boolean(true));
        r = m_client->call("Target.attachToTarget", std::move(p), "", kBound);
        return r.ok ? devtools::stringOf(r.result.get(), "sessionId") : std::string();
    }
    // The value of `expression` in the page (by value), or null.
    JSON::Ptr evaluate(const std::string& session, const std::string& expression)
    {
        JSON::Ptr p = JSON::Object();
        p->setString("expression", expression);
        p->set("returnByValue", JSON::Boolean(true));
        devtools::Client::Reply r = m_client->call("Runtime.evaluate", std::move(p), session, kBound);
        const JSON* result = r.ok ? r.result->get("result") : nullptr;
        const JSON* value = result ? result->get("value") : nullptr;
        return value ? value->dup() : nullptr;
    }
    bool ok() const { return m_client != nullptr; }

private:
    static constexpr std::chrono::milliseconds kBound{20000};
    devtools::BrowserProcess m_process;
    std::unique_ptr<devtools::Client> m_client;
    std::atomic<bool> m_stop{false};
    std::thread m_pump;
};

} // namespace

TEST(ChromiumPeerSlowTest, aBrowsersPeerConnectionDecodes720pFramesSignalledOverTheWebsocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for the network namespace";
    if (access("/usr/lib/chromium/chromium", X_OK) != 0)
        GTEST_SKIP() << "needs chromium";
    // Threads made before the namespace change would keep the old one: nothing of the player
    // exists yet.
    VethNamespace ns;
    ASSERT_TRUE(ns.ok());
    initGst();
    LogCapture log("qov.display.webrtc");
    StreamingConfig config;
    config.webrtc.emplace_back();
    config.webrtc.back().port = 8443;
    StreamingConfig::WebRTCServer::EndPoint ep;
    ep.path = "/live";
    ep.params.videoCodec = VideoCodecVP8;
    ep.params.audioCodec = AudioCodecOpus;
    ep.params.videoSize = 1280;
    ep.authKey = "s3cret";
    config.webrtc.back().endPoints.push_back(ep);
    FakeDisplay display(1280, 720);
    webrtc::StreamingManager manager(config);
    manager.start(&display);
    ASSERT_EQ(manager.webrtc().size(), 1u);
    auto feeder = std::make_unique<Feeder>(*manager.capture(), 1280, 720);

    struct Profile {
        Profile() { ok = mkdtemp(path) != nullptr; }
        ~Profile()
        {
            if (ok)
                std::filesystem::remove_all(path);
        }
        char path[64] = "/tmp/qov-chromium-peer-XXXXXX";
        bool ok = false;
    } profile;
    ASSERT_TRUE(profile.ok);
    JSON::Ptr seen;
    {
        Browser browser(profile.path);
        ASSERT_TRUE(browser.ok());
        // The browser runs on its own; this thread serves the player's main loop meanwhile.
        auto viewer = std::async(std::launch::async, [&]() -> JSON::Ptr {
            const std::string session = browser.openPage();
            if (session.empty())
                return nullptr;
            browser.evaluate(session, replaced(kViewer, "%URL%", "ws://10.99.0.1:8443/live?authToken=s3cret"));
            JSON::Ptr last;
            for (int i = 0; i < 1200; ++i) {
                last = browser.evaluate(session, "window.viewer");
                const JSON* frames = last ? last->get("frames") : nullptr;
                const JSON* error = last ? last->get("error") : nullptr;
                if ((frames && double(*frames) >= 30) || (error && !error->toString().empty()))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return last;
        });
        iterateUntil([&] { return viewer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 180);
        seen = viewer.get();
        ASSERT_NE(seen, nullptr) << "no page";
        std::string text;
        seen->stringify(text, -1);
        EXPECT_EQ(seen->get("error")->toString(), "") << text;
        EXPECT_GE(double(*seen->get("frames")), 30) << "frames decoded: " << text;
        EXPECT_EQ(double(*seen->get("width")), 1280);
        EXPECT_EQ(double(*seen->get("height")), 720);
        EXPECT_EQ(manager.webrtc().front()->sessionManager->sessions().size(), 1u);
    }
    // The browser is gone: its websocket closed, and with it the call.
    iterateUntil([&] { return manager.webrtc().front()->sessionManager->sessions().empty(); }, 30);
    EXPECT_TRUE(manager.webrtc().front()->sessionManager->sessions().empty());
    feeder.reset(); // pushes into the capture manager that stopping ends
    manager.stop();
}
