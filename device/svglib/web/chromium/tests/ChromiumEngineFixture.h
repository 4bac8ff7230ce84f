// The engine tests' world: one real Chromium for the whole test binary (each start costs about
// half a second), started as an unprivileged user when the tests run as root, kept off the
// network by its host rules, with pages served by loopback nginx servers, and a document whose
// render log receives what pages report. Every command the engine writes is recorded.
#pragma once

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/ShallowFloor.h"
#include "device/soundserver/tests/PulseServer.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/web/chromium/ChromiumWebView.h"
#include "device/svglib/web/chromium/WebKitChromium.h"
#include "device/svglib/web/devtools/BrowserProcess.h"
#include "device/svglib/web/devtools/DevToolsClient.h"
#include "utils/AppPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace svg::chromiumtest {

// How long a wait for what the browser will do holds out before failing: only a hang guard, as
// each wait ends when its condition holds. A browser on a machine at load 60 takes more than
// 10 s to load a page.
constexpr int kPatienceMs = 60000;

// What the engine wrote to the browser, in order (tests read it while the engine writes).
struct SentLog {
    std::mutex lock;
    std::vector<std::string> lines;
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.push_back(s);
    }
    size_t size()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines.size();
    }
    // Commands since `from` whose text contains every one of `parts`.
    std::vector<std::string> matching(size_t from, const std::vector<std::string>& parts)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        for (size_t i = from; i < lines.size(); ++i) {
            bool all = true;
            for (const std::string& p : parts)
                all = all && lines[i].find(p) != std::string::npos;
            if (all)
                out.push_back(lines[i]);
        }
        return out;
    }
};

inline bool haveChromium()
{
    return access("/usr/lib/chromium/chromium", X_OK) == 0;
}

class ChromiumWorld {
public:
    static ChromiumWorld& get()
    {
        static ChromiumWorld world;
        made() = true;
        return world;
    }
    // The environment's tear-down: the browser stops before the engine's global state goes.
    static void stopIfMade()
    {
        if (made())
            get().stop();
    }
    // Set before the world is first made (each test runs in a process of its own): its factory
    // then has a disk cache under the scratch folder, asked again after 0.3 s, at most 1 s, after
    // a failure, with a 1 % free-space floor (a world already made without one is what the test
    // gets).
    static bool& withCache()
    {
        static bool c = false;
        return c;
    }
    WebKitChromium* engine() { return m_pEngine.get(); }
    // The engine's resource factory (no cache unless withCache, no virtual hosts; its logs off
    // until a test turns one on).
    ResourceFactory* factory() { return m_pFactory.get(); }
    SentLog& sent() { return m_oSent; }
    qovtest::Nginx& web() { return *m_pWeb; }
    qovtest::Nginx& other() { return *m_pOther; }
    // A server speaking HTTP/2 over TLS on tlsPort() with the one test key the browser is told
    // to accept (its certificate names 127.0.0.1); null when openssl could not make it.
    qovtest::Nginx* tls() { return m_pTls.get(); }
    int tlsPort() const { return m_nTlsPort; }
    // A certificate authority of the tests that the browser's own store trusts (key `ca.key`,
    // certificate `ca.pem` in this folder); empty when it could not be made.
    const std::string& testAuthority() const { return m_strAuthority; }
    // The player's sound server (a private one the browser's sound is captured from), or null.
    soundservertest::PulseServer* pulse() { return m_pPulse && m_pPulse->running() ? m_pPulse.get() : nullptr; }
    const std::string& scratch() const { return m_strScratch; }
    void stop()
    {
        m_pEngine.reset();
        m_pPulse.reset();
        m_pFactory.reset();
        m_pWeb.reset();
        m_pOther.reset();
        m_pTls.reset();
        if (!m_strScratch.empty())
            qovtest::removeTree(m_strScratch);
        m_strScratch.clear();
    }

private:
    static bool& made()
    {
        static bool m = false;
        return m;
    }
    ChromiumWorld()
    {
        if (!haveChromium())
            return;
        m_strScratch = qovtest::makeTempDir("chromium-engine");
        qovInitPaths("telvora", m_strScratch);
        WebKitChromium::ms_vExtraSwitches = {"--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
        startTls();
        trustTestAuthority();
        // Before the engine: it loads the browser's sink on the server it finds then.
        m_pPulse = std::make_unique<soundservertest::PulseServer>();
        const std::string js = "    types { text/html html; application/javascript js; text/plain txt; }\n"
                               "    location = /hdr.js { default_type application/javascript; "
                               "return 200 \"console.log('$server_port:' + '$http_x_morvanel_serial');\"; }\n"
                               "    location = /file.bin { default_type application/octet-stream; "
                               "add_header Content-Disposition \"attachment; filename=file.bin\"; return 200 \"data\"; }\n"
                               "    location = /setcookie { default_type text/plain; add_header Set-Cookie "
                               "\"tok=cookiesecret42; Path=/; HttpOnly\"; return 200 \"set\"; }\n";
        m_pWeb = std::make_unique<qovtest::Nginx>(js);
        m_pOther = std::make_unique<qovtest::Nginx>(js);
        m_oFactoryConfig.enable = withCache();
        if (withCache()) {
            m_oFactoryConfig.root = m_strScratch + "/cache/";
            m_oFactoryConfig.minDuration = 300000;
            m_oFactoryConfig.errorDuration = 1000000;
            qovtest::shallowFloor(m_oFactoryConfig);
        }
        m_oFactoryConfig.tempDir = m_strScratch + "/factory/";
        m_pFactory = std::make_unique<ResourceFactory>(&m_oFactoryConfig, "");
        m_pEngine = std::make_unique<WebKitChromium>(m_pFactory.get());
        // The recorder sees every command from here on (set before any view exists).
        for (int i = 0; i < kPatienceMs / 25 && !m_pEngine->client(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (std::shared_ptr<devtools::Client> c = m_pEngine->client())
            c->setSendObserver([this](const std::string& s) { m_oSent.add(s); });
    }
    ~ChromiumWorld() { stop(); }
    void startTls()
    {
        const std::string dir = m_strScratch + "/tls";
        mkdir(dir.c_str(), 0700);
        const std::string cmd = "cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                "-nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1 -addext "
                                "subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 && openssl x509 -in cert.pem -pubkey "
                                "-noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                                "openssl base64 -A > spki";
        if (std::system(cmd.c_str()) != 0)
            return;
        std::string spki;
        std::getline(std::ifstream(dir + "/spki"), spki);
        if (spki.empty())
            return;
        WebKitChromium::ms_vExtraSwitches.push_back("--ignore-certificate-errors-spki-list=" + spki);
        m_nTlsPort = qovtest::freePort();
        m_pTls = std::make_unique<qovtest::Nginx>("    listen 127.0.0.1:" + std::to_string(m_nTlsPort) +
                                                  " ssl http2;\n    ssl_certificate " + dir +
                                                  "/cert.pem;\n    ssl_certificate_key " + dir + "/key.pem;\n"
                                                  "    types { text/html html; text/plain txt; }\n");
    }

    // Before the browser starts: its certificate store in the profile's home trusts a test
    // authority, so that the browser names the other faults of certificates the authority signs.
    void trustTestAuthority()
    {
        const std::string dir = m_strScratch + "/authority";
        const std::string home = qovWebDir() + "chromiumdata";
        mkdir(dir.c_str(), 0700);
        mkdir(qovWebDir().c_str(), 0755);
        mkdir(home.c_str(), 0700);
        std::string cmd = "cd '" + dir + "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                          "-keyout ca.key -out ca.pem -days 30 -subj /CN=qov-test-authority -addext "
                          "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                          ">/dev/null 2>&1 && mkdir -p '" + home + "/.pki/nssdb' && certutil -N -d 'sql:" + home +
                          "/.pki/nssdb' --empty-password && certutil -A -d 'sql:" + home + "/.pki/nssdb' -t C,, "
                          "-n qov-test-authority -i ca.pem";
        uid_t uid = 0;
        gid_t gid = 0;
        if (geteuid() == 0 && devtools::lookUpUser(WebKitChromium::ms_strBrowserUser, uid, gid))
            cmd += " && chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + home + "/.pki'";
        if (std::system(cmd.c_str()) == 0)
            m_strAuthority = dir;
    }

    std::string m_strScratch, m_strAuthority;
    std::unique_ptr<qovtest::Nginx> m_pWeb, m_pOther, m_pTls;
    int m_nTlsPort = 0;
    std::unique_ptr<soundservertest::PulseServer> m_pPulse;
    ResourceFactoryConfig m_oFactoryConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    std::unique_ptr<WebKitChromium> m_pEngine;
    SentLog m_oSent;
};

class ChromiumFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveChromium())
            GTEST_SKIP() << "no Chromium installed";
        ASSERT_NE(world().engine(), nullptr);
        ASSERT_TRUE(world().engine()->contextReady()) << "the browser did not start";
        const std::string path = world().scratch() + "/doc.svg";
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        m_pDriver = std::make_unique<testing::DocumentFrameDriver>(64, 64);
        ASSERT_TRUE(m_pDriver->open(path));
        m_pDriver->root().setLogEnabled(true);
    }
    void TearDown() override
    {
        m_pView.reset();
        m_pDriver.reset();
    }
    static ChromiumWorld& world() { return ChromiumWorld::get(); }

    // A view of `w` × `h` page pixels at `zoom`, opaque unless `alpha`.
    std::shared_ptr<ChromiumWebView> makeView(int w = 200, int h = 100, float zoom = 1, bool alpha = false)
    {
        auto v = std::static_pointer_cast<ChromiumWebView>(
            world().engine()->createWebView(m_pDriver->document(), URI(), false));
        EXPECT_NE(v, nullptr);
        if (!v)
            return v;
        v->setAlpha(alpha);
        v->setViewport(static_cast<int>(w * zoom), static_cast<int>(h * zoom), w, h, zoom, 0, 0, 1920, 1080);
        v->setOpenOptions(WebView::ScrollbarShown, "", "", false, false, URI::Origin());
        return v;
    }
    // Writes a page into the server's root and gives its address.
    std::string page(const std::string& name, const std::string& html)
    {
        qovtest::writeFile(world().web().www + "/" + name, html);
        return world().web().url("/" + name);
    }
    // Waits for a render-log entry whose text contains `part`; every entry seen is kept.
    bool waitLog(const std::string& part, int ms = kPatienceMs, RenderLogEntry* found = nullptr)
    {
        if (findLog(part, ms, found))
            return true;
        std::string seen;
        for (const RenderLogEntry& e : m_vLog)
            seen += "  [" + std::to_string(e.type) + "] " + e.text + " (" + e.uri.toString() + ")\n";
        ADD_FAILURE() << "no log entry with '" << part << "'; seen:\n" << seen;
        return false;
    }
    // True when no entry with `part` comes within `ms`.
    bool noLog(const std::string& part, int ms) { return !findLog(part, ms, nullptr); }
    bool findLog(const std::string& part, int ms, RenderLogEntry* found)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (RenderLogEntry& e : m_pDriver->root().takeRenderLog())
                m_vLog.push_back(e);
            for (const RenderLogEntry& e : m_vLog)
                if (e.text.find(part) != std::string::npos) {
                    if (found)
                        *found = e;
                    return true;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    bool waitSent(size_t from, const std::vector<std::string>& parts, int ms = kPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (world().sent().matching(from, parts).empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Polls as an element does until the status is `want`.
    bool waitStatus(ChromiumWebView& v, int32_t want, int ms = kPatienceMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            TextInputMode mode;
            if (v.pollStatus(mode) == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Loads a page that logs "ready" and waits for it.
    std::shared_ptr<ChromiumWebView> openLogged(const std::string& name, const std::string& body, int w = 200,
                                                int h = 100, float zoom = 1)
    {
        auto v = makeView(w, h, zoom);
        if (!v)
            return v;
        const std::string url = page(name, "<!doctype html><html><body style='margin:0'>" + body +
                                               "<script>console.log('ready')</script></body></html>");
        EXPECT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
        EXPECT_TRUE(waitLog("ready")) << url;
        return v;
    }

    std::unique_ptr<testing::DocumentFrameDriver> m_pDriver;
    std::shared_ptr<ChromiumWebView> m_pView;
    std::vector<RenderLogEntry> m_vLog;
};

// The engine is started once for each test binary that includes this (documents need its name
// tables); the one browser of the tests stops before the engine's global state goes.
class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { svg::init(false); }
    void TearDown() override
    {
        ChromiumWorld::stopIfMade();
        svg::fini();
    }
};

[[maybe_unused]] inline ::testing::Environment* const gs_pEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace svg::chromiumtest
